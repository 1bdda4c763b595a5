// From an HTTP request to its answer: the request log, queued faults, the key check, the
// route, the envelope and the request id.
#pragma once

#include <httplib.h>

#include "gateway/framework/router.hpp"
#include "gateway/framework/state.hpp"

namespace gateway {

class ConnectionBody;

// Turns every HTTP request into one answer: the request log and queued faults (outside the
// test hooks), the key check, the route, the envelope, and a request id on every answer.
class Dispatcher {
 public:
  Dispatcher(const Router& router, State& state) : router_(router), state_(state) {}

  void handle(const httplib::Request& request, httplib::Response& response);

  // Answers a request of a streamed route before the HTTP layer reads its body: the route
  // reads it from the connection as it arrives. False (nothing done) for any other request.
  bool handleStreamed(const httplib::Request& request, httplib::Response& response);

  // The HTTP layer answers some requests by itself (a malformed request line, a body over the
  // limit, a method it has no handlers for); this gives those answers the envelope too.
  void completeLayerAnswer(const httplib::Request& request, httplib::Response& response);

  // The whole answer, ready for the wire, to a request refused before it was read (it did not
  // arrive in time, or its head or body is over the limits); the connection closes after it.
  std::string refusal(int status);

 private:
  void serve(Call& call, httplib::Response& response, const ConnectionBody* body);
  Reply route(Call& call);
  std::optional<Reply> refuse(Call& call, Access access);

  const Router& router_;
  State& state_;
};

}  // namespace gateway
