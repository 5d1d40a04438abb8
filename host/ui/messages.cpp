// What plug-ins ask of the user interface: message boxes answered by the caller's policy,
// web pages, commands and redraws. Each is recorded and printed as one line.
#include <atomic>
#include <cstdio>
#include <mutex>

#include "attributes.h"
#include "host.h"
#include "printable.h"

namespace {

// Requests are guarded by the mutex. answerYes is atomic, so SetMessageAnswer and GeOutString use
// it without the lock.
struct RequestLog {
  std::mutex mutex;
  std::vector<host::Request> requests;
  std::atomic<bool> answerYes{false};
};
// Never destroyed, like the console.
RequestLog& Log() {
  static auto* log = new RequestLog;
  return *log;
}

void Record(host::RequestKind kind, const std::string& line) {
  RequestLog& log = Log();
  std::lock_guard lock(log.mutex);
  // Each request keeps the console's line count at that moment, placing it among the console
  // output.
  log.requests.push_back({kind, line, host::ConsoleLines().size()});
  // The echo is written and flushed while the lock is held, so lines from different threads do not
  // interleave.
  if (host::ConsoleEcho()) {
    std::FILE* stream = host::ConsoleStream();
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
  }
}

}  // namespace

GEMB_R GeOutString(const String& text, GEMB flags) {
  // Any flags with the YESNO bit set make a question, answered by the policy, which is false until
  // set. For example, "Delete?" with answerYes false records "message: Delete? -> no" and answers
  // V_NO.
  const bool question = (Int32(flags) & Int32(GEMB::YESNO)) != 0;
  if (!question) {
    Record(host::RequestKind::MessageBox, "message: " + text.GetStdString());
    return GEMB_R::V_OK;
  }
  const bool yes = Log().answerYes.load();
  Record(host::RequestKind::MessageBox, "message: " + text.GetStdString() + (yes ? " -> yes" : " -> no"));
  return yes ? GEMB_R::V_YES : GEMB_R::V_NO;
}

Bool GeOpenHTML(const String& webaddress) {
  Record(host::RequestKind::WebPage, "web page: " + webaddress.GetStdString());
  return true;
}

void CallCommand(Int32 id, Int32 subid) {
  std::string text = "command: " + std::to_string(id);
  // A zero subid is left out: (5, 0) records "command: 5" and (5, 2) records "command: 5.2".
  if (subid) text.append(".").append(std::to_string(subid));
  Record(host::RequestKind::Command, text);
}

Bool DrawViews(DRAWFLAGS flags, BaseDraw*) {
  Record(host::RequestKind::Redraw, flags == DRAWFLAGS::FORCEFULLREDRAW ? "redraw: full" : "redraw");
  return true;
}

namespace host {
namespace {

// Checks run in order and the first match names the node, so a node that is both a CameraObject
// and a BaseObject is named camera.
const char* Noun(const C4DAtom& node) {
  if (dynamic_cast<const RenderData*>(&node)) return "render settings";
  if (dynamic_cast<const CameraObject*>(&node)) return "camera";
  if (dynamic_cast<const BaseObject*>(&node)) return "object";
  if (dynamic_cast<const BaseTag*>(&node)) return "tag";
  if (dynamic_cast<const BaseVideoPost*>(&node)) return "video post";
  if (dynamic_cast<const BaseShader*>(&node)) return "shader";
  if (dynamic_cast<const BaseDocument*>(&node)) return "document";
  return "node";
}

}  // namespace

void RecordNodeMessage(const C4DAtom& node, Int32 type, bool withData) {
  std::string line = "node message: " + std::to_string(type) + " to " + Noun(node);
  const auto* named = dynamic_cast<const BaseList2D*>(&node);
  // Empty names are left out. Others are quoted after passing through Printable.
  if (named && !named->GetName().GetStdString().empty())
    line += " \"" + Printable(named->GetName().GetStdString()) + "\"";
  if (withData) line += " with data";
  Record(RequestKind::NodeMessage, line);
}

void SetMessageAnswer(bool yes) { Log().answerYes = yes; }

// Returns the list without taking the lock.
const std::vector<Request>& Requests() { return Log().requests; }

void ClearRequests() {
  RequestLog& log = Log();
  std::lock_guard lock(log.mutex);
  log.requests.clear();
}

}  // namespace host
