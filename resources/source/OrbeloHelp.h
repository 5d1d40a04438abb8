// The help commands: the manual, and the example scenes as a submenu.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "c4d.h"

// The host string as a standard string in the host's default 8-bit encoding; empty when the
// host gives no copy.
std::string ToStdString(const String& text);

// Opens the plug-in folder's manual with the system's default application.
class OrbeloManualCommand : public CommandData {
 public:
  Bool Execute(BaseDocument* doc, GeDialog* parentManager) override;
};

// True when a sorts before b in the host's order of names, numbers by their value.
Bool ExampleNameLessThan(const String& a, const String& b);

// The entry names of the examples folder, in ExampleNameLessThan order once read.
class ExampleNameList {
 public:
  // Appends every entry of the folder, files and sub-folders alike; the number of names, or
  // nothing when the list cannot grow.
  std::optional<Int32> ListExampleFolder(const Filename& folder);
  Int32 GetCount() const { return static_cast<Int32>(names_.size()); }
  const String& operator[](Int32 i);

 private:
  Bool Append(const String& name);
  void SortIfNeeded();

  std::vector<String> names_;
  Bool sorted_ = true;
};

// Submenu id to the example it loads.
using ExampleFileMap = std::map<Int32, Filename>;

class OrbeloExamplesCommand : public CommandData {
 public:
  Bool Execute(BaseDocument* doc, GeDialog* parentManager) override;
  Bool ExecuteSubID(BaseDocument* doc, Int32 subid, GeDialog* parentManager) override;
  Bool GetSubContainer(BaseDocument* doc, BaseContainer& submenu, GeDialog* parentManager) override;

 private:
  ExampleFileMap exampleFiles;
};

Bool RegisterOrbeloManualCommand();
Bool RegisterOrbeloExamplesCommand();
