// Folder listings.
#include <new>

#include "c4d.h"

BrowseFiles* BrowseFiles::Alloc() { return new (std::nothrow) BrowseFiles; }

void BrowseFiles::Free(BrowseFiles*& bf) {
  delete bf;
  bf = nullptr;
}

// A folder that cannot be opened leaves no iterator, so GetNext returns false at once. Clearing
// started_ makes the next GetNext report the first entry instead of skipping it.
void BrowseFiles::Init(const Filename& dir, Int32) {
  std::error_code ec;
  it_.reset();
  it_.emplace(dir.GetStdString(), ec);
  if (ec) it_.reset();
  started_ = false;
}

// The first call only reports the entry Init opened on; later calls advance, and an advance error
// ends the listing.
Bool BrowseFiles::GetNext() {
  if (started_ && it_ && *it_ != std::filesystem::directory_iterator()) {
    std::error_code ec;
    it_->increment(ec);
    if (ec) it_.reset();
  }
  started_ = true;
  return it_ && *it_ != std::filesystem::directory_iterator();
}

Filename BrowseFiles::GetFilename() const {
  if (!started_ || !it_ || *it_ == std::filesystem::directory_iterator()) return {};
  return Filename((*it_)->path().filename().string());
}

Bool BrowseFiles::IsDir() const {
  std::error_code ec;
  // A status error gives false rather than throwing.
  return started_ && it_ && *it_ != std::filesystem::directory_iterator() && (*it_)->is_directory(ec);
}
