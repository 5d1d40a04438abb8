/*
 * Implements the manual command and the examples submenu. The manual command builds the path of
 * the PDF in the plug-in folder and hands it to openUrl. The examples command rebuilds its submenu
 * on every GetSubContainer call. It lists the examples folder through ExampleNameList, gives each
 * sorted name an id counting up from 1000, and stores the file for that id, so ExecuteSubID can
 * load the chosen scene as a new document. ExecuteSubID therefore understands only ids from the
 * latest menu build.
 */
#include "OrbeloHelp.h"

#include <algorithm>
#include <new>

#include "CommandRegistration.h"
#include "DocumentOpener.h"
#include "OrbeloIds.h"
#include "utilities.h"

namespace {

constexpr Int32 kSubmenuTitle = 1;
// Id of the placeholder entry; it has no file in the map, so choosing it does nothing.
constexpr Int32 kNoExamples = 9999;
// Example i gets id 1000 + i in both the menu and the file map, which keeps the two in step.
constexpr Int32 kFirstExample = 1000;

// Frees the folder browser on every way out.
struct BrowserDeleter {
  void operator()(BrowseFiles* bf) const { BrowseFiles::Free(bf); }
};

}  // namespace

std::string ToStdString(const String& text) {
  std::string result;
  // The copy is heap memory owned here; it is freed with DeleteMem right after its text is copied
  // into the result.
  Char* copy = text.GetCStringCopy(STRINGENCODING::XBIT);
  if (copy) {
    result = copy;
    DeleteMem(copy);
  }
  return result;
}

Bool OrbeloManualCommand::Execute(BaseDocument*, GeDialog*) {
  const std::string path = ToStdString((GeGetPluginPath() + Filename("/Manual.pdf")).GetString());
  // The opener reports nothing itself, so its failure gets a line here.
  if (!openUrl(path, std::string())) ConsolePrint("Cannot open the manual [%s]", path.c_str());
  return true;
}

Bool ExampleNameLessThan(const String& a, const String& b) {
#ifdef ORBELO_LEGACY_API
  return a.Compare(b) < 0;
#else
  return a.Compare(b, STRINGCOMPARISON::UNICODE_NUMBERS) < 0;
#endif
}

Bool ExampleNameList::Append(const String& name) {
  try {
    names_.push_back(name);
  } catch (const std::bad_alloc&) {
    return false;
  }
  // Any append marks the list unsorted, and the sort waits until the next read.
  sorted_ = false;
  return true;
}

void ExampleNameList::SortIfNeeded() {
  if (sorted_) return;
  std::sort(names_.begin(), names_.end(), ExampleNameLessThan);
  sorted_ = true;
}

const String& ExampleNameList::operator[](Int32 i) {
  SortIfNeeded();
  return names_[static_cast<size_t>(i)];
}

std::optional<Int32> ExampleNameList::ListExampleFolder(const Filename& folder) {
  // BrowserDeleter frees the browser on each return, including the early return on a failed
  // append.
  const std::unique_ptr<BrowseFiles, BrowserDeleter> browser(BrowseFiles::Alloc());
  if (browser) {
    browser->Init(folder, 0);
    while (browser->GetNext()) {
      // The older build skips a name it cannot keep and lists on.
#ifdef ORBELO_LEGACY_API
      Append(browser->GetFilename().GetString());
#else
      if (!Append(browser->GetFilename().GetString())) return std::nullopt;
#endif
    }
  }
  // Sorting here lets callers index without a further sort; a missing or empty folder gives a
  // count of 0.
  SortIfNeeded();
  return GetCount();
}

Bool OrbeloExamplesCommand::Execute(BaseDocument*, GeDialog*) {
#ifndef ORBELO_LEGACY_API
  ConsolePrint("Execute");
#endif
  return true;
}

Bool OrbeloExamplesCommand::GetSubContainer(BaseDocument*, BaseContainer& submenu, GeDialog*) {
  BaseContainer menu;
  menu.SetString(kSubmenuTitle, String("Examples"));
  const Filename folder = GeGetPluginPath() + Filename("/Examples");
  // Cleared before listing so ids from an earlier build of the menu cannot lead to stale files.
  exampleFiles.clear();
  ExampleNameList names;
  // A failed listing counts as zero names and shows the placeholder entry.
  if (names.ListExampleFolder(folder).value_or(0) < 1) {
    menu.SetString(kNoExamples, String("No Examples found"));
  } else {
    // The &i marker with the command's id gives each entry that command's icon.
    const String iconMarker = String("&i") + String::IntToString(ID_ORBELO_EXAMPLES);
    for (Int32 i = 0; i < names.GetCount(); ++i) {
      const String name = names[i];
      menu.SetString(kFirstExample + i, name + iconMarker);
      exampleFiles[kFirstExample + i] = folder + Filename(name);
    }
  }
  // The whole menu goes into the host's submenu as one container at id 0.
  submenu.InsData(0, GeData(menu));
  return true;
}

Bool OrbeloExamplesCommand::ExecuteSubID(BaseDocument*, Int32 subid, GeDialog*) {
  const auto entry = exampleFiles.find(subid);
  // Unknown ids, such as the placeholder's, are ignored and still report success.
  if (entry == exampleFiles.end()) return true;
  const Filename file = entry->second;
  constexpr SCENEFILTER kFilter = SCENEFILTER::OBJECTS | SCENEFILTER::MATERIALS;
#ifdef ORBELO_LEGACY_API
  BaseDocument* loaded = LoadDocument(file, kFilter, nullptr, nullptr);
#else
  const ProgressDelegate noProgress;
  BaseDocument* loaded = LoadDocument(file, kFilter, nullptr, nullptr, &noProgress);
#endif
  if (!loaded) {
    ConsolePrint("Error loading example [%s]", ToStdString(file.GetString()).c_str());
    return false;
  }
  // The loaded document is added to the host's document list and made active, then a redraw event
  // is posted.
  InsertBaseDocument(loaded);
  SetActiveDocument(loaded);
  EventAdd(0);
  return true;
}

Bool RegisterOrbeloManualCommand() {
  return RegisterMenuCommand<OrbeloManualCommand>(ID_ORBELO_MANUAL, IDS_ORBELO_MANUAL, "help.tif");
}

Bool RegisterOrbeloExamplesCommand() {
  return RegisterMenuCommand<OrbeloExamplesCommand>(ID_ORBELO_EXAMPLES, IDS_ORBELO_EXAMPLES, "c4dapp.tif");
}
