// The host's open documents: scene files loaded as documents and handed to the host.
#include <mutex>

#include "host.h"

namespace {

// Owns the documents handed over by InsertBaseDocument until CloseInsertedDocuments. The mutex
// guards docs.
struct OpenDocuments {
  std::mutex mutex;
  std::vector<host::DocumentPtr> docs;
};
OpenDocuments& Open() {
  static OpenDocuments open;
  return open;
}

}  // namespace

BaseDocument* LoadDocument(const Filename& name, SCENEFILTER, BaseThread*, String* errorString,
                           const ProgressDelegate*) {
  // LoadScene may change the active document, so the caller's choice is restored afterwards.
  BaseDocument* previous = GetActiveDocument();
  std::string error;
  host::DocumentPtr doc = host::LoadScene(name.GetStdString(), error);
  SetActiveDocument(previous);
  if (!doc && errorString) *errorString = String(error);
  // The caller owns the result, which is null on failure.
  return doc.release();
}

void InsertBaseDocument(BaseDocument* doc) {
  if (!doc) return;
  std::scoped_lock lock(Open().mutex);
  // The list takes ownership here.
  Open().docs.emplace_back(doc);
}

namespace host {

// The raw pointers stay valid only until CloseInsertedDocuments.
std::vector<BaseDocument*> InsertedDocuments() {
  std::scoped_lock lock(Open().mutex);
  std::vector<BaseDocument*> docs;
  for (const DocumentPtr& doc : Open().docs) docs.push_back(doc.get());
  return docs;
}

void CloseInsertedDocuments() {
  std::vector<DocumentPtr> docs;
  {
    std::scoped_lock lock(Open().mutex);
    // The documents are destroyed after the lock is released, when docs goes out of scope.
    docs.swap(Open().docs);
  }
}

}  // namespace host
