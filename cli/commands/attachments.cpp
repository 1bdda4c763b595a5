// The attachments group: uploading a file from the user's computer (upload) and reading where an
// upload has got to (get), with the file checks that every upload of a send goes through.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "app.hpp"
#include "commands/sending.hpp"
#include "errors/errors.hpp"
#include "larkspan/client.hpp"
#include "output/safetext.hpp"
#include "registry.hpp"
#include "shared.hpp"

namespace larkspan::cli {

namespace {

// Gives the last part of a path for display. Trailing slashes go first, so "dir/a//" gives "a".
// The loop stops at one character, which keeps the view from running empty: "/" stays, its slash
// is found at 0, and the result is an empty string. A path without a slash comes back whole; for
// "./a.png" the slash is at 1, so the name starts at 2.
std::string baseName(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Where an upload has got to: the attachment once ready, the error once failed.
recordView uploadView(const UploadStatus& s) {
  recordView v{.fields = {{"id", s.ID}, {"status", s.Status}}};
  // The attachment and the error are tested separately, and a status with neither, such as an
  // upload still being processed, simply has no such fields.
  if (s.Attachment) v.fields.emplace_back("attachment_id", s.Attachment->ID);
  if (s.Error) {
    v.fields.emplace_back("error", s.Error->Code + ": " + s.Error->Message);
    if (!s.Error->Detail.empty()) v.fields.emplace_back("detail", s.Error->Detail);
  }
  // Appended after the optional fields so that the outcome stands right below the status, ahead of
  // the facts about the file.
  v.fields.insert(v.fields.end(), {{"type", s.Type},
                                   {"size", itoa(s.Size)},
                                   {"filename", s.Filename},
                                   {"content_type", s.ContentType},
                                   {"conversation_id", s.ConversationID}});
  // Quiet output is the attachment id, not the upload id, because only the former can be sent.
  // Until there is an attachment the value is empty, which lets a script that polls with -q test
  // for a non-empty result.
  v.quiet = s.Attachment ? s.Attachment->ID : "";
  v.value = encodable(s);
  return v;
}

}  // namespace

// Matches the exact lower-case words, so "Image" and an empty string are both refused. A caller
// for whom the type is optional must test for empty first, as the upload command does. This
// function and the two after it sit outside the unnamed namespaces, so other source files can link
// to them.
bool validAttachmentType(std::string_view type) {
  return type == "image" || type == "video" || type == "audio" || type == "file";
}

Err checkWaitTimeout(Duration limit) {
  // Zero is refused along with negative values: 0s fails here, while 90s passes.
  if (limit <= Duration::zero()) {
    return usagef("--wait-timeout must be more than 0, such as 90s or 5m", {});
  }
  return nullptr;
}

// Checks the local file, announces the upload, then runs it and waits for the result. The checks
// come first so that a bad path costs no request to the gateway. Flags are not checked here:
// callers validate the type and the wait limit before the call.
Result<UploadedAttachment> uploadFile(const app& a, const Context& ctx, const Client& client,
                                      const UploadParams& params) {
  // The struct keyword is required, since a function named stat shares the name. The call follows
  // symbolic links, so a link to a regular file is accepted and judged by its target.
  struct stat st {};
  if (::stat(params.Path.c_str(), &st) != 0) {
    // Saved at once, because building the message may make other library calls that change errno.
    int err = errno;
    return fail(usagef("cannot read %s: %s", {params.Path, std::strerror(err)}));
  }
  // The regular-file test below would refuse a folder too; testing it first gives the more exact
  // message.
  if (S_ISDIR(st.st_mode)) return fail(usagef("%s is a folder, not a file", {params.Path}));
  // A FIFO would hold the upload's open() until a writer comes, and a device can answer
  // without end: only a file has the size that the upload announces before it sends.
  if (!S_ISREG(st.st_mode)) return fail(usagef("%s is not a regular file", {params.Path}));
  // Nothing to send, and storage would only refuse it after the gateway made an upload for it.
  if (st.st_size == 0) {
    return fail(usagef("%s is empty: there is nothing to upload", {params.Path}));
  }
  // The notice is for someone watching a table run, so quiet, JSON and YAML runs skip it. It goes
  // to standard error, leaving only the result on standard output for a script to capture. Control
  // characters in the file name are made visible, as they could otherwise act on the terminal. A
  // failed write is ignored: it is no reason to give up the upload.
  if (!a.quiet && a.outputAs == outputFormat::table) {
    (void)a.stderr_->write("Uploading " + visibleControls(baseName(params.Path), false) +
                           " and handing it to Meta...\n");
  }
  auto uploaded = client.Attachments.Upload(ctx, params);
  // Every upload error passes through waitRanOut, not only an expired wait, and the limit goes
  // along with it.
  if (!uploaded) return fail(waitRanOut(uploaded.error(), params.WaitTimeout));
  return uploaded;
}

namespace {

std::unique_ptr<Command> attachmentsUploadCommand(app& a) {
  struct Flags {
    std::string conversation, file, type, filename, contentType;
    Duration waitTimeout = kUploadWait;
  };
  // The flags are registered below by raw pointers into this struct and are filled in after this
  // function has returned. The run callback captures the shared pointer by value, which keeps the
  // struct alive for as long as the callback exists; a plain local would leave those pointers
  // dangling.
  auto f = std::make_shared<Flags>();
  auto c = std::make_unique<Command>();
  c->use = "upload";
  c->shortText = "Upload a file and print its attachment id";
  c->longText =
      "Upload a file in three steps: ask the gateway for an upload (POST\n"
      "/v1/attachments/uploads), post the file straight to the storage URL it names (without\n"
      "your API key), and finish (POST /v1/attachments), which hands the file to Meta.\n"
      "\n"
      "The command then waits for Meta to have the file, for up to --wait-timeout (2m), with a\n"
      "line on standard error, and prints the attachment: send its id as the attachment_id of an\n"
      "attachment. When the wait runs out it exits 10 while the upload goes on; attachments get\n"
      "shows it later. The name and content type come from the file name unless set.\n"
      "\n"
      "Meta's limits: an image is png or jpeg (gif on Messenger) up to 8 MB; a video is mp4,\n"
      "mov, webm, ogg or avi, and audio is aac, m4a, wav or mp4, each up to 25 MB; a file is a\n"
      "PDF up to 25 MB on Instagram, or any type but a program on Messenger. Too big is\n"
      "attachment_too_large and a type the account does not take is unsupported_media_type\n"
      "(exit 5); a file Meta refuses is send_failed (exit 8).";
  c->example =
      "  # Upload a picture and print the attachment\n"
      "  larkspan attachments upload --conversation 'ig#123#456' --file ./a.png\n"
      "\n"
      "  # A PDF with another name, waiting up to five minutes\n"
      "  larkspan attachments upload --conversation 'ig#123#456' --file ./r.pdf \\\n"
      "    --type file --filename report.pdf --wait-timeout 5m";
  c->args = noArgs;
  auto& fl = c->flags();
  fl.addString(&f->conversation, "conversation", 0, "",
               "conversation id the file will be sent in (required)");
  fl.addString(&f->file, "file", 0, "", "path of the file to upload (required)");
  fl.addString(&f->type, "type", 0, "",
               "how the file will be sent: image, video, audio or file (default: from the "
               "content type)");
  fl.addString(&f->filename, "filename", 0, "",
               "the name Meta sees (default: the file's own name)");
  fl.addString(&f->contentType, "content-type", 0, "",
               "the media type, such as image/jpeg (default: from the file name)");
  // The help text above spells this default out as 2m, so a change to kUploadWait needs a change
  // there too.
  fl.addDuration(&f->waitTimeout, "wait-timeout", 0, kUploadWait,
                 "how long to wait for Meta to have an uploaded file, such as 90s or 5m");
  c->run = a.run([&a, f](Command& cmd, const Args&) -> Err {
    // Flag checks run before a client is made, and the first one that fails is the one reported.
    // With both required flags absent, the user hears about --conversation first.
    if (f->conversation.empty()) return usagef("--conversation is required", {});
    if (f->file.empty()) return usagef("--file is required", {});
    if (!f->type.empty() && !validAttachmentType(f->type)) {
      return usagef("--type must be image, video, audio or file", {});
    }
    if (Err e = checkWaitTimeout(f->waitTimeout)) return e;
    auto client = a.client();
    if (!client) return client.error();
    UploadParams params;
    params.ConversationID = f->conversation;
    params.Path = f->file;
    // The name, content type and type are passed on even when empty: empty means the flag was not
    // given, and the default is worked out further down, not here.
    params.Filename = f->filename;
    params.ContentType = f->contentType;
    params.Type = f->type;
    params.WaitTimeout = f->waitTimeout;
    // The first star opens the Result and the second follows the pointer it holds, which is why
    // the error check above must come first. emitResult takes the outcome of uploadFile whole, so
    // a failure needs no branch here.
    return emitResult(a, uploadFile(a, cmd.context(), **client, params), [](const auto& done) {
      return recordView{.fields = {{"id", done.ID},
                                   {"type", done.Type},
                                   {"size", itoa(done.Size)},
                                   {"filename", done.Filename},
                                   {"content_type", done.ContentType},
                                   {"conversation_id", done.ConversationID}},
                        .quiet = done.ID,
                        .value = encodable(done)};
    });
  });
  return c;
}

std::unique_ptr<Command> attachmentsGetCommand(app& a) {
  auto c = std::make_unique<Command>();
  c->use = "get <upload_id>";
  c->shortText = "Show where an upload has got to";
  c->longText =
      "Show an upload (GET /v1/attachments/uploads/<upload_id>): waiting (the file is not\n"
      "finished), processing (the gateway is handing it to Meta), ready (with the attachment id\n"
      "to send) or failed (with the error code and message).\n"
      "\n"
      "The gateway keeps an upload for a day; after that, or for another workspace's id, it is\n"
      "upload_not_found (exit 4). Use it after an upload gave up waiting, or from scripts.";
  c->example =
      "  # Where an upload has got to\n"
      "  larkspan attachments get up_123\n"
      "\n"
      "  # Only the attachment id, once it is ready\n"
      "  larkspan attachments get up_123 -q";
  c->args = exactArgs(1, {"<upload_id>"});
  c->run = a.runWithClient([&a](Command& cmd, const Args& args, const Client& client) -> Err {
    // An upload that failed can still be read successfully: it arrives as a status with its error
    // set, and uploadView shows that as fields. An error from Get itself means that the status
    // could not be read.
    return emitResult(a, client.Attachments.Get(cmd.context(), args[0]), uploadView);
  });
  return c;
}

}  // namespace

void registerAttachmentsCommands(commandRegistry& r) {
  commandGroup& g =
      r.addGroup({.name = "attachments", .shortText = "Upload files from your computer to send"});
  g.overview = {{overviewSentence::api, 60, "uploads files to send (attachments)"}};
  // Holds the builder functions themselves; both take the app, which is not available at
  // registration.
  g.commands = {attachmentsUploadCommand, attachmentsGetCommand};
  g.longText =
      "Upload a file from your computer for a conversation and get back an attachment id to\n"
      "send. The gateway keeps the file only until Meta has it, and never longer than a day.\n"
      "\n"
      "messages reply and messages human-agent take an attachment of the form <type>=@<file>,\n"
      "which uploads the file and sends it in one step.";
  g.example =
      "  # Upload a picture, then send it\n"
      "  id=$(larkspan attachments upload --conversation 'ig#123#456' --file ./a.png -q)\n"
      "  larkspan messages reply --conversation 'ig#123#456' --attachment \"image=$id\"\n"
      "\n"
      "  # Upload and send in one step\n"
      "  larkspan messages reply --conversation 'ig#123#456' --attachment image=@./a.png";
}

}  // namespace larkspan::cli
