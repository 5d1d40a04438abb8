// Folders and scene files of the host SDK: browsing a folder, loading a document and handing
// it to the host.
#pragma once

#include <filesystem>
#include <optional>

#include "c4d_string.h"

class BaseDocument;
class BaseThread;

// Lists the entries of one folder, files and sub-folders alike, in the file system's order.
class BrowseFiles {
 public:
  // Null when memory runs out; free with Free.
  static BrowseFiles* Alloc();
  static void Free(BrowseFiles*& bf);

  // Starts a listing of dir; a missing or unreadable folder lists nothing.
  void Init(const Filename& dir, Int32 flags);
  // Steps to the next entry; false after the last one.
  Bool GetNext();
  // The current entry's name, without its folder.
  Filename GetFilename() const;
  Bool IsDir() const;

 private:
  BrowseFiles() = default;
  // Made and dropped in place, never assigned: GCC 12's library misses a symbol that moving a
  // directory iterator needs at -Os.
  std::optional<std::filesystem::directory_iterator> it_;
  bool started_ = false;
};

enum class SCENEFILTER : Int32 {
  NONE = 0,
  OBJECTS = 1,
  MATERIALS = 2,
  DIALOGSALLOWED = 4,
  PROGRESSALLOWED = 8,
};
constexpr SCENEFILTER operator|(SCENEFILTER a, SCENEFILTER b) { return SCENEFILTER(Int32(a) | Int32(b)); }

// Receives load progress; the host's loader reports none.
struct ProgressDelegate {};

// A new document read from the file, owned by the caller, or null when it cannot be read
// (the reason in errorString when given). The active document stays as it was.
BaseDocument* LoadDocument(const Filename& name, SCENEFILTER loadflags, BaseThread* thread,
                           String* errorString = nullptr, const ProgressDelegate* progress = nullptr);
// The host takes ownership of the document and lists it with its open documents.
void InsertBaseDocument(BaseDocument* doc);
// Makes doc the document the user works in.
void SetActiveDocument(BaseDocument* doc);
