/*
 * Holds the manual text that the command tree cannot supply and packs it into one manual value.
 * Three builders each return a section, and programManual joins them with the version and the
 * root's description. The exit statuses are computed from the shared exit-code table, while the
 * variables and files are written out by hand and have to be edited when the program's behaviour
 * changes. Each entry's third field decides which pages show it.
 */
#include "docs/manual.hpp"

#include "errors/errors.hpp"
#include "larkspan/client.hpp"

namespace larkspan::cli {

namespace {

// Rows keep the order of exitCodeTable, so a code added there reaches the manual without a change
// here.
manSection exitStatusSection() {
  manSection s{"EXIT STATUS", "Every run ends with one of these codes.", {}};
  for (const auto& row : exitCodeTable()) {
    // The meaning is a view into the table and is copied, because an entry owns its strings. The
    // empty last field puts the row on every page.
    s.entries.push_back({std::to_string(row.code), std::string(row.meaning), ""});
  }
  return s;
}

// Every variable the program reads, where it is read: the credentials and the configuration
// folder (cli/config.cpp), colour (cli/root.cpp), the certificates the transport trusts
// (larkspan/src/curl_transport.cpp), the spool of long output (cli/output.cpp) and the
// receiver's secret (cli/listen.cpp).
manSection environmentSection() {
  // The braces fill heading, intro and entries, and within an entry term, text and command, so the
  // order of the strings matters. Only the webhook secret names a command, whose path must equal
  // commandPath() exactly or the entry shows on the root page alone. The default address is taken
  // from kDefaultBaseURL, so the page follows that constant. "Field by field" in the intro means
  // that a workspace from --tenant can go with a key from LARKSPAN_API_KEY.
  return {"ENVIRONMENT",
          "For the API key, the base URL and the workspace, a flag wins over its variable and a "
          "variable over the profile of the configuration file (see FILES), field by field.",
          {
              {"LARKSPAN_API_KEY", "The API key when --api-key is not given.", ""},
              {"LARKSPAN_BASE_URL",
               "The API origin when --base-url is not given; when the profile names none "
               "either, " +
                   std::string(kDefaultBaseURL) + ".",
               ""},
              {"LARKSPAN_TENANT",
               "The workspace slug, which an operator key needs, when --tenant is not given.", ""},
              {"LARKSPAN_PROFILE",
               "The profile of the configuration file to use when --profile is not given; "
               "without either, the file's default profile, else \"default\".",
               ""},
              {"LARKSPAN_CONFIG_DIR",
               "The folder of the configuration file, in place of larkspan in the user "
               "configuration folder.",
               ""},
              {"XDG_CONFIG_HOME",
               "The user configuration folder, an absolute path; when it is not set, "
               "$HOME/.config.",
               ""},
              {"NO_COLOR",
               "Any value but the empty one turns colour off, as --no-color does. Otherwise "
               "tables are coloured when standard output is a terminal, and reports when "
               "standard error is.",
               ""},
              {"SSL_CERT_FILE, CURL_CA_BUNDLE",
               "A file of CA certificates to trust in place of the system's (SSL_CERT_FILE "
               "when both are set).",
               ""},
              {"SSL_CERT_DIR",
               "A folder of hashed CA certificates to trust in place of the system's, "
               "/etc/ssl/certs.",
               ""},
              {"TMPDIR",
               "Where output beyond 4 MiB waits until its command has succeeded, in a file "
               "that no other process can open (default /tmp).",
               ""},
              {"LARKSPAN_WEBHOOK_SECRET",
               "The signing secret that larkspan webhooks listen verifies deliveries with when "
               "--secret is not given. It is never printed.",
               "larkspan webhooks listen"},
          }};
}

manSection filesSection() {
  // With an empty intro, writeSection goes straight from the heading to the entries. All of them
  // have an empty command, so FILES appears on every page.
  return {"FILES",
          "",
          {
              {"$LARKSPAN_CONFIG_DIR/config.json",
               "The configuration file: login profiles, each an API key, a base URL and a "
               "workspace, and which of them is the default. larkspan auth login and larkspan "
               "auth logout write it with mode 0600, through a temporary file renamed over it, "
               "and make a missing folder for it with mode 0700; other commands only read it.",
               ""},
              {"$XDG_CONFIG_HOME/larkspan/config.json",
               "The configuration file when LARKSPAN_CONFIG_DIR is not set; "
               "~/.config/larkspan/config.json when XDG_CONFIG_HOME is not set either.",
               ""},
              {"config.json.lock",
               "Beside the configuration file: held while a login or a logout rewrites it, so "
               "that two at once lose no profile. It stays in place.",
               ""},
          }};
}

}  // namespace

manual programManual(std::string_view programVersion) {
  // The sections are printed in the order listed here. Were the description empty, the root page
  // would fall back to its Long text.
  return {std::string(programVersion),
          rootManualDescription(),
          {exitStatusSection(), environmentSection(), filesSection()}};
}

}  // namespace larkspan::cli
