// The host's undo groups and selection, folder listings, name comparison, loaded documents
// and submenu labels.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "host.h"

namespace {

namespace fs = std::filesystem;

class Undo : public ::testing::Test {
 protected:
  // Allocates an Onull object and inserts it into the fixture's document under parent, or at top
  // level when parent is nullptr.
  BaseObject* Add(BaseObject* parent = nullptr) {
    BaseObject* op = BaseObject::Alloc(host::Onull);
    doc->InsertObject(op, parent, nullptr);
    return op;
  }
  // Each test gets a fresh document, so undo history, selection and objects never carry over
  // between tests.
  host::DocumentPtr doc = host::NewDocument();
};

// Setup done before the first StartUndo is not recorded, so it is the state one DoUndo must return
// to. Undo runs the group's steps newest first: kept's values come back, then made's change is
// reverted while made is still in the document, and last the NEWOBJ step takes made out, leaving
// kept as the only object.
TEST_F(Undo, OneUndoRevertsAWholeGroupNewestStepFirst) {
  BaseObject* kept = Add();
  kept->SetAbsPos(Vector(1, 2, 3));
  kept->GetDataInstance()->SetFloat(7, 1.5);
  kept->SetName("kept");

  ASSERT_TRUE(doc->StartUndo());
  // The inner StartUndo/EndUndo pair nests into the outer group rather than opening a second one,
  // so one DoUndo later reverts everything.
  doc->StartUndo();  // nested: still one group
  BaseObject* made = Add();
  EXPECT_TRUE(doc->AddUndo(UNDOTYPE::NEWOBJ, made));
  EXPECT_TRUE(doc->AddUndo(UNDOTYPE::CHANGE, made));  // a change of a new node
  made->SetAbsPos(Vector(9, 9, 9));
  // A CHANGE step is added before the edits it covers, so it captures position, rotation, data
  // container and name as they are at that moment.
  EXPECT_TRUE(doc->AddUndo(UNDOTYPE::CHANGE, kept));
  kept->SetAbsPos(Vector(4, 5, 6));
  kept->SetAbsRot(Vector(0.5, 0, 0));
  kept->GetDataInstance()->SetFloat(7, 2.5);
  kept->GetDataInstance()->SetInt32(8, 1);
  kept->SetName("changed");
  doc->EndUndo();
  ASSERT_TRUE(doc->EndUndo());

  ASSERT_TRUE(doc->DoUndo());
  EXPECT_EQ(doc->GetFirstObject(), kept);
  EXPECT_EQ(kept->GetNext(), nullptr);
  EXPECT_EQ(kept->GetAbsPos(), Vector(1, 2, 3));
  EXPECT_EQ(kept->GetAbsRot(), Vector());
  // The local matrix is rebuilt from the restored position and zero rotation, not left at the
  // changed rotation.
  EXPECT_EQ(kept->GetMl(), MatrixMove(Vector(1, 2, 3)));
  EXPECT_EQ(kept->GetDataInstance()->GetFloat(7), 1.5);
  // Key 8 was first set inside the group, so undo removes it rather than setting it to zero.
  EXPECT_EQ(kept->GetDataInstance()->GetDataPointer(8), nullptr);
  EXPECT_EQ(kept->GetName(), String("kept"));
  EXPECT_FALSE(doc->DoUndo()) << "nothing left";
}

// Outside an open group both AddUndo and EndUndo refuse. Each pass of the loop makes its own
// group: the first DoUndo takes x from 2 back to 1, the second from 1 back to the origin.
TEST_F(Undo, GroupsUndoOneAtATimeAndStepsNeedAnOpenGroup) {
  BaseObject* op = Add();
  EXPECT_FALSE(doc->AddUndo(UNDOTYPE::CHANGE, op));
  EXPECT_FALSE(doc->EndUndo());
  for (const double x : {1.0, 2.0}) {
    doc->StartUndo();
    doc->AddUndo(UNDOTYPE::CHANGE, op);
    op->SetAbsPos(Vector(x, 0, 0));
    doc->EndUndo();
  }
  ASSERT_TRUE(doc->DoUndo());
  EXPECT_EQ(op->GetAbsPos(), Vector(1, 0, 0));
  ASSERT_TRUE(doc->DoUndo());
  EXPECT_EQ(op->GetAbsPos(), Vector());
}

// Steps recorded for op stay in the history after op is freed; DoUndo still reports success and
// leaves the document with no objects.
TEST_F(Undo, StepOfANodeFreedSinceDoesNothing) {
  BaseObject* op = Add();
  doc->StartUndo();
  doc->AddUndo(UNDOTYPE::NEWOBJ, op);
  doc->AddUndo(UNDOTYPE::CHANGE, op);
  doc->EndUndo();
  BaseObject::Free(op);
  EXPECT_TRUE(doc->DoUndo());
  EXPECT_EQ(doc->GetFirstObject(), nullptr);
}

// SELECTION_ADD keeps earlier selections, and GetActiveObject answers the first active object in
// depth-first order, so child stays the answer after a is added and after SELECTION_SUB drops it.
// The tag change and the cleared object selection share one group, so one DoUndo makes first
// active again, drops second and reselects child.
TEST_F(Undo, SelectionModesAndTheirUndo) {
  BaseObject* a = Add();
  BaseObject* b = Add();
  BaseObject* child = Add(b);
  EXPECT_EQ(doc->GetActiveObject(), nullptr);
  doc->SetActiveObject(child);
  EXPECT_EQ(doc->GetActiveObject(), child);
  doc->SetActiveObject(a, SELECTION_ADD);
  EXPECT_TRUE(child->GetBit(BIT_ACTIVE));
  EXPECT_EQ(doc->GetActiveObject(), child) << "the first in depth-first order: b, child, a";
  doc->SetActiveObject(a, SELECTION_SUB);
  EXPECT_EQ(doc->GetActiveObject(), child);

  BaseTag* first = BaseTag::Alloc(Tprotection);
  BaseTag* second = BaseTag::Alloc(Tprotection);
  child->InsertTag(first);
  a->InsertTag(second);
  doc->SetActiveTag(first);
  doc->StartUndo();
  doc->SetActiveTag(second, SELECTION_NEW);
  doc->SetActiveObject(nullptr);
  doc->EndUndo();
  EXPECT_EQ(doc->GetActiveTag(), second);
  EXPECT_FALSE(first->GetBit(BIT_ACTIVE));
  EXPECT_EQ(doc->GetActiveObject(), nullptr);
  ASSERT_TRUE(doc->DoUndo());
  EXPECT_TRUE(first->GetBit(BIT_ACTIVE));
  EXPECT_FALSE(second->GetBit(BIT_ACTIVE));
  EXPECT_EQ(doc->GetActiveObject(), child);
}

// memory is plain character comparison and numbers compares digit runs by value, each giving -1, 0
// or 1. For "Dome 2" against "Dome 10", memory sees '2' after '1' and answers 1, while numbers
// sees 2 below 10 and answers -1. "B" before "a" shows there is no case folding, and "x007" after
// "x7" shows that equal values put the longer digit run last.
TEST(StringCompare, NumbersCompareByTheirValueOnlyInThatMode) {
  const struct {
    const char* a;
    const char* b;
    Int32 memory;
    Int32 numbers;
  } cases[] = {
      {"Dome 2", "Dome 10", 1, -1}, {"a9b", "a10a", 1, -1},  {"a", "a", 0, 0},      {"a", "ab", -1, -1},
      {"B", "a", -1, -1},           {"x007", "x7", -1, 1},  {"x07", "x8", -1, -1}, {"10", "9", -1, 1},
      {"", "", 0, 0},               {"2.json", "10", 1, -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(String(c.a).Compare(String(c.b), STRINGCOMPARISON::MEMORY), c.memory) << c.a << " " << c.b;
    // Without a mode argument Compare behaves as MEMORY.
    EXPECT_EQ(String(c.a).Compare(String(c.b)), c.memory) << c.a << " " << c.b;
    EXPECT_EQ(String(c.a).Compare(String(c.b), STRINGCOMPARISON::UNICODE_NUMBERS), c.numbers) << c.a << " " << c.b;
  }
}

// The copy keeps multi-byte characters byte for byte; DeleteMem frees it and sets the pointer to
// nullptr.
TEST(StringCopy, IsZeroTerminatedAndFreedByDeleteMem) {
  Char* copy = String("caf\xc3\xa9").GetCStringCopy();
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy, "caf\xc3\xa9");
  DeleteMem(copy);
  EXPECT_EQ(copy, nullptr);
}

class Folder : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the name keeps concurrent test processes apart, and the folder is wiped
    // first in case an earlier run left it behind.
    root = fs::temp_directory_path() / ("orbelo_host_folder_" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root);
  }
  void TearDown() override {
    // Inserted documents are closed before the folder goes, so a failing test cannot leave them
    // registered for the next one.
    host::CloseInsertedDocuments();
    fs::remove_all(root);
  }
  fs::path root;
};

// Entries come in no promised order, so they are sorted before the comparison, and GetNext stays
// false once the listing is done. Reusing the browser on a missing folder gives no entries and an
// empty filename.
TEST_F(Folder, BrowseFilesListsFilesAndFoldersByName) {
  std::ofstream(root / "b.json") << "{}";
  fs::create_directory(root / "sub");
  BrowseFiles* browser = BrowseFiles::Alloc();
  ASSERT_NE(browser, nullptr);
  browser->Init(Filename(root.string()), 0);
  std::vector<std::pair<std::string, bool>> entries;
  while (browser->GetNext()) entries.emplace_back(browser->GetFilename().GetStdString(), browser->IsDir());
  EXPECT_FALSE(browser->GetNext());
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, (std::vector<std::pair<std::string, bool>>{{"b.json", false}, {"sub", true}}));

  browser->Init(Filename((root / "missing").string()), 0);
  EXPECT_FALSE(browser->GetNext());
  EXPECT_EQ(browser->GetFilename(), Filename());
  BrowseFiles::Free(browser);
  EXPECT_EQ(browser, nullptr);
}

// LoadDocument builds a separate document and never switches the active one, whether it succeeds
// or fails. Only InsertBaseDocument registers the result with the host, and CloseInsertedDocuments
// closes those documents, clearing the active document when it was one of them.
TEST_F(Folder, LoadDocumentLeavesTheActiveDocumentAndTheHostKeepsInsertedOnes) {
  host::DocumentPtr active = host::NewDocument();
  std::ofstream(root / "scene.json") << R"({"orbelo_scene": 1, "objects": [{"type": "Onull", "name": "n"}]})";
  std::ofstream(root / "bad.json") << "{";

  String error;
  BaseDocument* loaded = LoadDocument(Filename((root / "scene.json").string()), SCENEFILTER::OBJECTS, nullptr, &error);
  ASSERT_NE(loaded, nullptr) << error.GetStdString();
  EXPECT_EQ(GetActiveDocument(), active.get());
  EXPECT_EQ(loaded->GetFirstObject()->GetName(), String("n"));
  InsertBaseDocument(loaded);
  EXPECT_EQ(host::InsertedDocuments(), std::vector<BaseDocument*>{loaded});

  for (const char* name : {"bad.json", "missing.json", ""}) {
    // Cleared on each pass, so IsPopulated proves that this failing call wrote a message.
    error = String();
    EXPECT_EQ(LoadDocument(Filename((root / name).string()), SCENEFILTER::OBJECTS, nullptr, &error), nullptr) << name;
    EXPECT_TRUE(error.IsPopulated()) << name;
    EXPECT_EQ(GetActiveDocument(), active.get()) << name;
  }
  SetActiveDocument(loaded);
  host::CloseInsertedDocuments();
  EXPECT_TRUE(host::InsertedDocuments().empty());
  EXPECT_EQ(GetActiveDocument(), nullptr);
}

// Only an "&i" followed by digits up to the end of the label is split off as the icon. "a&ib&i7"
// keeps its earlier marker in the text. "Rock&i" has no digits and "x&i12y" has text after them,
// so both stay whole with icon 0, and "&i5" gives empty text with icon 5.
TEST(SubmenuLabel, IconMarkerAtTheEndNamesThePlugin) {
  const struct {
    const char* label;
    const char* text;
    Int32 icon;
  } cases[] = {
      {"Dome.c4d&i1041520", "Dome.c4d", 1041520}, {"Dome.c4d", "Dome.c4d", 0},    {"a&ib&i7", "a&ib", 7},
      {"Rock&i", "Rock&i", 0},                     {"x&i12y", "x&i12y", 0},        {"&i5", "", 5},
  };
  for (const auto& c : cases) {
    const host::SubmenuEntry entry = host::ParseSubmenuLabel(1000, c.label);
    EXPECT_EQ(entry.id, 1000);
    EXPECT_EQ(entry.label, c.text) << c.label;
    EXPECT_EQ(entry.icon, c.icon) << c.label;
  }
}

}  // namespace
