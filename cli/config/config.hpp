// Login profiles in the configuration file, and how flags, environment and profile resolve to
// the credentials of a run.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "larkspan/errors.hpp"

namespace larkspan {
class Context;
}

namespace larkspan::cli {

struct profile {
  std::string APIKey;
  std::string BaseURL;  // left out of the file when empty
  std::string Tenant;   // left out of the file when empty
};

struct config {
  std::string DefaultProfile;
  std::map<std::string, profile> Profiles;  // sorted by name, as the file writes them

  // Sorted in ascending byte order.
  std::vector<std::string> profileNames() const;
};

struct credentials {
  std::string apiKey;
  std::string baseURL;
  std::string tenant;
  std::string profile;
  std::string source;  // "flags or environment", or "profile " + name
};

// The file's text: two-space indentation, members in order, a final newline.
std::string encodeConfig(const config& c);
// Reads the file's text; unknown members are ignored, a missing or null profile set is empty.
Result<config> decodeConfig(std::string text);

// The display form of a key: the live or test prefix, two more characters when at least three
// follow it, then "…"; or four characters of another key of five or more, then "…"; else "…".
std::string maskKey(std::string_view key);

// A credential setting and where it came from: a flag ("--api-key"), a variable
// ("LARKSPAN_API_KEY"), a profile ("profile \"work\"") or "standard input". Refusals name the
// source, never the value.
struct sourced {
  std::string value;
  std::string source;
};

// The flag's value when it is not blank, else the variable's; both trimmed.
sourced flagOrVariable(std::string_view flagValue, std::string_view flagName,
                       std::string_view varValue, std::string_view varName);

// A usage error when the value holds a control character (CR and LF would start a header of
// the sender's choosing); null otherwise. `what` names the setting ("the API key").
Err refuseControls(std::string_view what, const sourced& v);
// The same for the three credential settings, the key first.
Err refuseControls(const sourced& key, const sourced& baseURL, const sourced& workspace);

// A key is short; anything longer read from standard input is refused, not stored.
inline constexpr std::size_t kMaxKeyBytes = 4096;
// The file holds a few profiles; a larger one is refused rather than read without end.
inline constexpr std::size_t kMaxConfigBytes = 4 << 20;

// Creates the folder and its missing parents, each with mode 0700 from the start; folders
// that exist are left exactly as they are. A failure is "create %s: %w".
Err makePrivateFolders(const std::string& dir);

// Writes the whole file through a temporary file of its own, created 0600, synced and renamed
// into place, so that a reader sees the old file or the new one and never a part. Without
// `replace` an existing file at `path` is left alone and the write fails. Failures are
// "write %s: %w".
Err writePrivateFile(const std::string& path, std::string_view text, bool replace);

// Removes the temporary files that writers killed before their rename left beside `path`:
// regular files of this user, mode 0600, named as writePrivateFile names them. Only a holder of
// the file's lock may call it, for it cannot tell a dead writer's file from a live one's.
void removeStaleTemporaries(const std::string& path);

// An advisory lock (flock) on a file beside the configuration file, held from reading the
// file to replacing it, so that concurrent logins and logouts take turns and none is lost.
// The lock file stays: removing it would let two writers lock two different files.
class configLock {
 public:
  configLock() = default;
  explicit configLock(int fd) : fd_(fd) {}
  configLock(configLock&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  configLock& operator=(configLock&& o) noexcept;
  configLock(const configLock&) = delete;
  configLock& operator=(const configLock&) = delete;
  ~configLock();

 private:
  int fd_ = -1;
};

// Waits for the lock of the configuration file at `path` while `ctx` lives (and at most a
// bounded time), creating the folder first. Failures name the lock file.
Result<configLock> lockConfigFile(const std::string& path, const Context& ctx);

inline constexpr std::string_view kDefaultProfileName = "default";
inline constexpr std::string_view kAnonymousKey = "anonymous";

}  // namespace larkspan::cli
