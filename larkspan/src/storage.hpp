// The one request of an upload that goes to storage instead of the gateway: the file posted as
// a multipart form, streamed, without the API key; and the reading of storage's refusals, which
// come as the gateway's envelope or as an XML error document.
#pragma once

#include <map>
#include <string>

#include "larkspan/attachments.hpp"
#include "larkspan/transport.hpp"
#include "upload_source.hpp"

namespace larkspan {

// A multipart form body of fields and one file, streamed: the bytes before the file (the
// fields and the file part's headers), the file's own bytes, and the closing boundary.
struct multipartForm {
  std::string boundary;
  std::string head;
  std::string tail;
  BodySource body;  // head, file and tail; its length is the sum of the three

  std::string contentType() const { return "multipart/form-data; boundary=" + boundary; }
};

// A form with the fields in ascending byte order of their names, then the file part named
// "file". Names and the content type go into part headers, so a control character in any of
// them is refused.
Result<multipartForm> buildForm(const std::map<std::string, std::string>& fields,
                                const uploadSource& file, std::string boundary);

// A boundary of 60 random hexadecimal digits, as common multipart writers make.
std::string randomBoundary();

// The error for a storage answer outside 2xx; `answer` keeps the bytes read of it.
Err storageError(const HttpResponse& answer);

// Posts the source to the upload's storage URL (always POST, whatever the upload says).
Err postToStorage(const Client& c, const Context& ctx, const uploadSource& source,
                  const Upload& upload);

}  // namespace larkspan
