/*
 * Resolves a document's file name: absolute or existing paths stay as given, while a relative,
 * missing path is joined to the document's folder.
 */
#include "document_file.h"

#include <filesystem>
#include <system_error>

namespace host {

std::string ResolveDocumentFile(const Filename& file, const BaseDocument* doc) {
  const std::string& path = file.GetStdString();
  if (!doc || path.empty() || std::filesystem::path(path).is_absolute()) return path;
  std::error_code ec;
  if (std::filesystem::exists(path, ec) || doc->GetDocumentPath().IsEmpty()) return path;
  return (doc->GetDocumentPath() + file).GetStdString();
}

}  // namespace host
