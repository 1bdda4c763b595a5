// Page cursors: which list a cursor walks, and the seal that makes a cursor of this gateway
// for one list and scope, and refuses any other.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "gateway/model/inbox.hpp"

namespace gateway {

// The lists that page with a cursor; a cursor of one is refused by the others.
enum class CursorList : char {
  Inbox = 'c',
  Feed = 'm',
  Thread = 't',
  Deliveries = 'd',
  Replay = 'r',
  Audit = 'a',
};

// Page cursors: the position of the last row a page looked at, sealed with a key that only
// this gateway holds. Clients cannot read or forge them, a cursor of another list, workspace
// or thread (the `scope`) is refused, and since positions only move forward, the cursors of
// one walk never repeat. A position stays meaningful when rows come and go around it.
class CursorSeal {
 public:
  CursorSeal();  // a fresh key: cursors of an earlier gateway are refused

  std::string make(CursorList list, std::string_view scope, Position at) const;
  // None for anything `make` did not produce with the same list and scope.
  std::optional<Position> open(CursorList list, std::string_view scope,
                               std::string_view cursor) const;

 private:
  std::string tag(std::string_view payload, std::string_view scope) const;

  std::string key_;
};

}  // namespace gateway
