/*
 * Tests loading and saving JSON scene files through the host layer. SetUp registers one video post
 * and two tag plug-ins and gives each test its own temporary directory. Value cases put one
 * container entry into a minimal scene and push it through Cycle (load, save, load, save), then
 * check both loads bit for bit and require both saves to be identical. DocumentComparer walks two
 * documents in the fixed order AllNodes gives and matches nodes and links by position, not by
 * pointer. Damaged-file cases expect a null document, a one-line error starting with the path, and
 * the previously active document still active. Save cases expect failures to name the place and to
 * leave any earlier file untouched.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <csignal>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "host.h"

namespace fs = std::filesystem;

namespace {

// A video post and tags the tests register; ids and symbols match
// data/plugin/res/description/scene_test.json.
constexpr Int32 kTestTag = 1059001;
constexpr Int32 kTestVideoPost = 1059002;
// Registered to FailingTag, whose Init returns false, so creating a tag of this type fails while a
// file loads.
constexpr Int32 kFailingTag = 1059003;
constexpr Int32 VP_STRENGTH = 2000;  // Float, default 0.25
constexpr Int32 VP_LABEL = 2001;     // String, default "vp default"
constexpr Int32 TAG_WEIGHT = 3000;   // Float, default 0.5
constexpr Int32 TAG_MODE = 3001;     // Int32, default 7
constexpr Int32 TAG_SEEN = 3002;     // what Init found as the active video post's strength, else -1
constexpr Int32 TAG_TARGET = 3003;   // link

// Init writes the defaults that a loaded file's values are merged over. The tests expect a file's
// strength of 0.75 to replace 0.25, while the label keeps "vp default" when the file gives none.
class TestVideoPost : public VideoPostData {
 public:
  Bool Init(GeListNode* node) override {
    BaseContainer* bc = static_cast<BaseList2D*>(node)->GetDataInstance();
    bc->SetFloat(VP_STRENGTH, 0.25);
    bc->SetString(VP_LABEL, "vp default");
    return true;
  }
};

// Like a plug-in tag that starts from its video post's settings: by the time a tag is made,
// the video post has to sit in the active document's active render settings with the
// file's values merged in.
class TestTag : public TagData {
 public:
  Bool Init(GeListNode* node) override {
    BaseContainer* bc = static_cast<BaseList2D*>(node)->GetDataInstance();
    bc->SetFloat(TAG_WEIGHT, 0.5);
    bc->SetInt32(TAG_MODE, 7);
    // The value stays -1 when there is no active document, no active render settings, or no video
    // post of this type. If several test video posts exist, the last one in the list wins.
    Float seen = -1.0;
    // This reads the global active document, not the tag's own. TAG_SEEN is therefore 0.75 only if
    // the loading document is already active, with its video post in place, when tags are created.
    const BaseDocument* doc = GetActiveDocument();
    const RenderData* rd = doc ? doc->GetActiveRenderData() : nullptr;
    for (BaseVideoPost* vp = rd ? rd->GetFirstVideoPost() : nullptr; vp; vp = vp->GetNext()) {
      if (vp->GetType() == kTestVideoPost) seen = vp->GetDataInstance()->GetFloat(VP_STRENGTH);
    }
    bc->SetFloat(TAG_SEEN, seen);
    return true;
  }
};

class FailingTag : public TagData {
 public:
  // Always fails. The damaged-file case "initialisation fails" expects the loader to report this
  // as a failed tag creation at the tag's place in the file.
  Bool Init(GeListNode*) override { return false; }
};

// These allocators are passed to the registration calls in SetUp; each returns a new instance of
// the matching class.
NodeData* AllocTestVideoPost() { return NewObjClear<TestVideoPost>(); }
NodeData* AllocTestTag() { return NewObjClear<TestTag>(); }
NodeData* AllocFailingTag() { return NewObjClear<FailingTag>(); }

// Custom data the scene format has no form for.
class OpaqueData : public CustomDataType {
 public:
  // This id is the data type that the save error reports when a value of this kind cannot be
  // written.
  Int32 GetTypeId() const override { return 1059100; }
  std::unique_ptr<CustomDataType> Clone() const override { return std::make_unique<OpaqueData>(*this); }
  // Any two OpaqueData compare equal, since the class carries no state of its own.
  bool Equals(const CustomDataType& other) const override { return other.GetTypeId() == GetTypeId(); }
};

// Compares bit patterns rather than using ==. So -0.0 differs from 0.0, and a NaN equals a NaN
// with the same bits.
bool SameFloat(Float a, Float b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }
bool SameVector(const Vector& a, const Vector& b) {
  return SameFloat(a.x, b.x) && SameFloat(a.y, b.y) && SameFloat(a.z, b.z);
}

// Equality down to the bits of every float (so -0.0, NaN and subnormals count).
::testing::AssertionResult SameValue(const GeData& actual, const GeData& expected) {
  // A type mismatch is reported first, so the switch below can call the getters of the expected
  // type on both sides.
  if (actual.GetType() != expected.GetType()) {
    return ::testing::AssertionFailure() << "data type " << actual.GetType() << " instead of " << expected.GetType();
  }
  bool same = false;
  // Types that hold floats are compared bitwise, component by component. Every other type falls
  // back to GeData's own operator==.
  switch (expected.GetType()) {
    case DA_REAL: same = SameFloat(actual.GetFloat(), expected.GetFloat()); break;
    case DA_VECTOR: same = SameVector(actual.GetVector(), expected.GetVector()); break;
    case DA_MATRIX: {
      const Matrix a = actual.GetMatrix(), e = expected.GetMatrix();
      same = SameVector(a.off, e.off) && SameVector(a.sqmat.v1, e.sqmat.v1) && SameVector(a.sqmat.v2, e.sqmat.v2) &&
             SameVector(a.sqmat.v3, e.sqmat.v3);
      break;
    }
    // Numerator and denominator are compared separately. So 2/0 matches 2/0, while 1/3 and 2/6
    // count as different.
    case DA_TIME:
      same = SameFloat(actual.GetTime().GetNumerator(), expected.GetTime().GetNumerator()) &&
             SameFloat(actual.GetTime().GetDenominator(), expected.GetTime().GetDenominator());
      break;
    default: same = actual == expected;
  }
  if (same) return ::testing::AssertionSuccess();
  // Only float failures print both values, in hex-float form, so that a difference in the last
  // bits is visible.
  auto failure = ::testing::AssertionFailure() << "value differs";
  if (expected.GetType() == DA_REAL)
    failure << ": " << std::hexfloat << actual.GetFloat() << " instead of " << expected.GetFloat();
  return failure;
}

// Every node of a document in a fixed order: render settings each followed by its video
// posts, shaders, objects depth first each followed by its tags, the view.
void CollectObjects(BaseObject* op, std::vector<BaseList2D*>& out) {
  // Visits siblings in order. Each object is followed by its tags and then, recursively, by its
  // children, giving a depth-first pre-order list.
  for (; op; op = op->GetNext()) {
    out.push_back(op);
    for (BaseTag* tag = op->GetFirstTag(); tag; tag = tag->GetNext()) out.push_back(tag);
    CollectObjects(op->GetDown(), out);
  }
}
// DocumentComparer's positions are indices into this list, so both documents must be walked the
// same way. The active view is appended once, last.
std::vector<BaseList2D*> AllNodes(BaseDocument& doc) {
  std::vector<BaseList2D*> out;
  for (RenderData* rd = doc.GetFirstRenderData(); rd; rd = rd->GetNext()) {
    out.push_back(rd);
    for (BaseVideoPost* vp = rd->GetFirstVideoPost(); vp; vp = vp->GetNext()) out.push_back(vp);
  }
  for (BaseShader* sh = doc.GetFirstShader(); sh; sh = sh->GetNext()) out.push_back(sh);
  CollectObjects(doc.GetFirstObject(), out);
  out.push_back(doc.GetActiveBaseDraw());
  return out;
}

// Compares two documents node by node; a link matches when both point at the node in the
// same position.
class DocumentComparer {
 public:
  // Both node lists are built once, here. The documents must not change structure afterwards, or
  // the stored positions no longer match the nodes.
  DocumentComparer(BaseDocument& a, BaseDocument& b) : a_(a), b_(b), nodesA_(AllNodes(a)), nodesB_(AllNodes(b)) {}

  void Compare() const {
    // ASSERT ends Compare on a count mismatch, because the loop below indexes both lists with the
    // same i.
    ASSERT_EQ(nodesA_.size(), nodesB_.size());
    EXPECT_EQ(a_.GetDocumentName(), b_.GetDocumentName());
    EXPECT_EQ(a_.GetFps(), b_.GetFps());
    EXPECT_EQ(a_.GetMinTime(), b_.GetMinTime());
    EXPECT_EQ(a_.GetMaxTime(), b_.GetMaxTime());
    EXPECT_EQ(a_.GetTime(), b_.GetTime());
    // The active render settings and the scene camera are compared by their position in each list.
    // So the same node in the same place matches even though the pointers differ; a node not in
    // the list gives -1.
    EXPECT_EQ(Position(a_.GetActiveRenderData(), nodesA_), Position(b_.GetActiveRenderData(), nodesB_));
    EXPECT_EQ(Position(a_.GetActiveBaseDraw()->GetSceneCamera(&a_), nodesA_),
              Position(b_.GetActiveBaseDraw()->GetSceneCamera(&b_), nodesB_));
    EXPECT_EQ(a_.GetActiveBaseDraw()->GetRenderRegionMode(), b_.GetActiveBaseDraw()->GetRenderRegionMode());
    SameContainer(*a_.GetDataInstance(), *b_.GetDataInstance());
    // Node i of one document is paired with node i of the other. The trace names the index and
    // name in any failure message.
    for (std::size_t i = 0; i < nodesA_.size(); ++i) {
      SCOPED_TRACE("node " + std::to_string(i) + " '" + nodesA_[i]->GetName().GetStdString() + "'");
      const BaseList2D& x = *nodesA_[i];
      const BaseList2D& y = *nodesB_[i];
      EXPECT_EQ(x.GetType(), y.GetType());
      EXPECT_EQ(x.GetName(), y.GetName());
      EXPECT_EQ(x.GetAllBits(), y.GetAllBits());
      // Parents are also compared by position; a parent outside the list, or none, gives -1.
      EXPECT_EQ(Position(x.GetUp(), nodesA_), Position(y.GetUp(), nodesB_));
      const auto ox = dynamic_cast<const BaseObject*>(&x);
      const auto oy = dynamic_cast<const BaseObject*>(&y);
      // Both nodes must be objects, or neither. ASSERT returns from Compare otherwise, so
      // mismatched nodes are not compared further.
      ASSERT_EQ(ox == nullptr, oy == nullptr);
      if (ox) {
        // The matrix and rotation use exact == here rather than the bitwise SameValue.
        EXPECT_TRUE(ox->GetMl() == oy->GetMl());
        EXPECT_TRUE(ox->GetAbsRot() == oy->GetAbsRot());
        EXPECT_EQ(ox->GetRenderMode(), oy->GetRenderMode());
        EXPECT_EQ(ox->GetEditorMode(), oy->GetEditorMode());
      }
      const auto tx = dynamic_cast<const BaseTag*>(&x);
      if (tx) {
        // The tag's owning object is matched by position in each document.
        EXPECT_EQ(Position(tx->GetObject(), nodesA_), Position(static_cast<const BaseTag&>(y).GetObject(), nodesB_));
      }
      SameContainer(*x.GetDataInstance(), *y.GetDataInstance());
    }
  }

 private:
  // A linear search that returns the index of node in nodes, or -1 when it is absent or null.
  static long Position(const GeListNode* node, const std::vector<BaseList2D*>& nodes) {
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      if (nodes[i] == node) return static_cast<long>(i);
    }
    return -1;
  }

  // Compares the container ids, the entry counts, and then each entry's id and value in index
  // order. Entries must therefore also appear in the same order.
  void SameContainer(const BaseContainer& x, const BaseContainer& y) const {
    EXPECT_EQ(x.GetId(), y.GetId());
    ASSERT_EQ(x.GetCount(), y.GetCount());
    for (Int32 i = 0; i < x.GetCount(); ++i) {
      SCOPED_TRACE("entry " + std::to_string(x.GetIndexId(i)));
      EXPECT_EQ(x.GetIndexId(i), y.GetIndexId(i));
      const GeData& dx = x.GetIndexData(i);
      const GeData& dy = y.GetIndexData(i);
      // Link data cannot be compared directly across two documents. Each link is resolved in its
      // own document, and the targets are compared by position.
      if (dx.GetType() == DA_ALIASLINK && dy.GetType() == DA_ALIASLINK) {
        EXPECT_EQ(Position(ResolveLink(dx.GetLink(), &a_), nodesA_), Position(ResolveLink(dy.GetLink(), &b_), nodesB_));
      } else if (dx.GetContainer() && dy.GetContainer()) {
        SameContainer(*dx.GetContainer(), *dy.GetContainer());
      } else {
        // The argument order makes the first document's value the expected one in failure
        // messages.
        EXPECT_TRUE(SameValue(dy, dx));
      }
    }
  }

  BaseDocument& a_;
  BaseDocument& b_;
  std::vector<BaseList2D*> nodesA_;
  std::vector<BaseList2D*> nodesB_;
};

std::string DataFile(const std::string& name) { return std::string(SCENE_DATA_DIR) + "/" + name; }

// Reads the whole file as raw bytes. A file that cannot be opened yields an empty string, not an
// error.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class SceneIoTest : public ::testing::Test {
 protected:
  // The registry is cleared before registering, so each test sees exactly these three plug-ins.
  // The description symbols are then loaded, so that symbol names in the scene files resolve.
  void SetUp() override {
    host::SetConsoleEcho(false);
    host::ClearRegistry();
    ASSERT_TRUE(RegisterVideoPostPlugin(kTestVideoPost, "Scene Test VP", 0, &AllocTestVideoPost, "", 0, 0));
    ASSERT_TRUE(RegisterTagPlugin(kTestTag, "Scene Test Tag", 0, &AllocTestTag, "", nullptr, 0));
    ASSERT_TRUE(RegisterTagPlugin(kFailingTag, "Failing Tag", 0, &AllocFailingTag, "", nullptr, 0));
    host::LoadDescriptionSymbols(DataFile("plugin"));
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The process id and the test name both go into the directory name, so separate tests and
    // concurrent runs use separate folders.
    dir_ = fs::temp_directory_path() / ("orbelo_scene_io_" + std::to_string(::getpid()) + "_" + info->name());
    fs::create_directories(dir_);
  }
  // The active document is cleared before the test's documents are released. Symbol loading is
  // pointed at a folder that is never created, and then the whole temporary directory is removed.
  void TearDown() override {
    host::SetActiveDocument(nullptr);
    host::ClearRegistry();
    host::LoadDescriptionSymbols((dir_ / "no plug-in").string());
    fs::remove_all(dir_);
  }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  // Overwrites any existing file. The stream is a temporary, so it is flushed and closed before
  // the path is returned.
  std::string Write(const std::string& name, const std::string& text) const {
    std::ofstream(Path(name), std::ios::binary) << text;
    return Path(name);
  }

  // A failed load records a non-fatal failure with the loader's message and returns null, so
  // callers must still check the result.
  static host::DocumentPtr MustLoad(const std::string& path) {
    std::string error;
    host::DocumentPtr doc = host::LoadScene(path, error);
    EXPECT_TRUE(doc) << error;
    return doc;
  }
  // Returns the bytes now at the path. After a failed save this is whatever was there before, or
  // an empty string.
  std::string MustSave(BaseDocument* doc, const std::string& name) const {
    std::string error;
    EXPECT_TRUE(host::SaveScene(doc, Path(name), error)) << error;
    return Slurp(Path(name));
  }

  // Load, save, load the saved file, save again.
  struct RoundTrip {
    host::DocumentPtr first;
    host::DocumentPtr second;
    std::string firstSave;
    std::string secondSave;
  };
  // Stops after a failed first load. secondSave stays empty if the second load fails. Equal
  // firstSave and secondSave show that saving reproduces itself from its own output. Each call
  // reuses save1.json and save2.json.
  RoundTrip Cycle(const std::string& path) const {
    RoundTrip r;
    r.first = MustLoad(path);
    if (!r.first) return r;
    r.firstSave = MustSave(r.first.get(), "save1.json");
    r.second = MustLoad(Path("save1.json"));
    if (r.second) r.secondSave = MustSave(r.second.get(), "save2.json");
    return r;
  }

  fs::path dir_;
};

// ---- Values --------------------------------------------------------------------------------

using ValueCheck = std::function<::testing::AssertionResult(const GeData&, BaseDocument&)>;

// Captures a copy of the expected value; the document argument is not used.
ValueCheck Is(const GeData& expected) {
  return [expected](const GeData& d, BaseDocument&) { return SameValue(d, expected); };
}

// target is called with the document being checked, so the expected node is looked up separately
// in each loaded document.
ValueCheck LinksTo(std::function<BaseList2D*(BaseDocument&)> target) {
  return [target](const GeData& d, BaseDocument& doc) -> ::testing::AssertionResult {
    if (d.GetType() != DA_ALIASLINK) return ::testing::AssertionFailure() << "data type " << d.GetType();
    // Nothing returns null, so the empty-link case passes only when the link resolves to no node.
    if (ResolveLink(d.GetLink(), &doc) != target(doc)) return ::testing::AssertionFailure() << "links elsewhere";
    return ::testing::AssertionSuccess();
  };
}

BaseList2D* FirstShader(BaseDocument& doc) { return doc.GetFirstShader(); }
BaseList2D* FirstObject(BaseDocument& doc) { return doc.GetFirstObject(); }
BaseList2D* Nothing(BaseDocument&) { return nullptr; }

// Builds the priority custom data that a loaded priority value is compared against.
PriorityData Priority(Int32 mode, Int32 value, Int32 cameraDependent) {
  PriorityData p;
  p.SetPriorityValue(PRIORITYVALUE_MODE, GeData(mode));
  p.SetPriorityValue(PRIORITYVALUE_PRIORITY, GeData(value));
  p.SetPriorityValue(PRIORITYVALUE_CAMERADEPENDENT, GeData(cameraDependent));
  return p;
}

// The expected value for the nested sub-container case: id 5 with entries 1, 2 and -3. The inner
// container, written without an id, is expected to load with id 0.
BaseContainer Nested() {
  BaseContainer inner(0);
  inner.SetString(7, "deep");
  BaseContainer outer(5);
  outer.SetInt32(1, 2);
  outer.SetContainer(2, inner);
  outer.SetFloat(-3, 0.1);
  return outer;
}

struct ValueCase {
  const char* name;
  const char* json;     // the value as written in the file
  const char* savedAs;  // the typed form saving writes
  ValueCheck check;
};

TEST_F(SceneIoTest, EveryValueTypeSurvivesTheRoundTripBitForBit) {
  constexpr Float inf = std::numeric_limits<Float>::infinity();
  constexpr Float nan = std::numeric_limits<Float>::quiet_NaN();
  // Shorthand rows write a bare JSON value. The savedAs column shows that each is still saved in
  // typed form: bare false as "int", and bare 2e3 as "float".
  const ValueCase cases[] = {
      {"bool", R"({"bool": true})", "int", Is(GeData(true))},
      {"bool shorthand", "false", "int", Is(GeData(false))},
      {"int minimum", R"({"int": -2147483648})", "int", Is(GeData(std::numeric_limits<Int32>::min()))},
      {"int shorthand maximum", "2147483647", "int", Is(GeData(std::numeric_limits<Int32>::max()))},
      {"float 0.1 + 0.2", R"({"float": 0.30000000000000004})", "float", Is(GeData(0.1 + 0.2))},
      {"float subnormal", R"({"float": 1e-310})", "float", Is(GeData(1e-310))},
      {"float smallest subnormal", R"({"float": 5e-324})", "float",
       Is(GeData(std::numeric_limits<Float>::denorm_min()))},
      {"float largest", R"({"float": 1.7976931348623157e308})", "float", Is(GeData(std::numeric_limits<Float>::max()))},
      {"float negative zero", R"({"float": -0.0})", "float", Is(GeData(-0.0))},
      {"float from an integer", R"({"float": 1024})", "float", Is(GeData(1024.0))},
      {"float shorthand", "1.5", "float", Is(GeData(1.5))},
      {"float shorthand exponent", "2e3", "float", Is(GeData(2000.0))},
      {"float nan", R"({"float": "nan"})", "float", Is(GeData(nan))},
      {"float inf", R"({"float": "inf"})", "float", Is(GeData(inf))},
      {"float -inf", R"({"float": "-inf"})", "float", Is(GeData(-inf))},
      {"vector", R"({"vector": [1e-310, -0.0, 0.1]})", "vector", Is(GeData(Vector(1e-310, -0.0, 0.1)))},
      {"vector shorthand", "[1, 2.5, -3]", "vector", Is(GeData(Vector(1, 2.5, -3)))},
      {"vector of specials", R"({"vector": ["inf", "-inf", "nan"]})", "vector", Is(GeData(Vector(inf, -inf, nan)))},
      {"matrix", R"({"matrix": [[1, 2, 3], [0, 1, 0], [-1, 0, 0], [0, 0, 1e-310]]})", "matrix",
       Is(GeData(Matrix({1, 2, 3}, {0, 1, 0}, {-1, 0, 0}, {0, 0, 1e-310})))},
      {"string", R"({"string": "Fulldome \"180\u00b0\" \u2713\n\ttab"})", "string",
       Is(GeData(String("Fulldome \"180\xc2\xb0\" \xe2\x9c\x93\n\ttab")))},
      {"string shorthand", R"("plain")", "string", Is(GeData(String("plain")))},
      {"empty string", R"({"string": ""})", "string", Is(GeData(String("")))},
      {"filename", R"({"filename": "tex/sky.hdr"})", "filename", Is(GeData(Filename("tex/sky.hdr")))},
      {"time", R"({"time": [1, 3]})", "time", Is(GeData(BaseTime(1.0, 3.0)))},
      {"time with a zero denominator", R"({"time": [2, 0]})", "time", Is(GeData(BaseTime(2.0, 0.0)))},
      {"nested sub-container",
       R"({"container": {"id": 5, "entries": {"1": 2, "2": {"container": {"entries": {"7": "deep"}}}, "-3": 0.1}}})",
       "container", Is(GeData(Nested()))},
      {"link to a shader", R"({"link": "fade"})", "link", LinksTo(&FirstShader)},
      {"link to an object", R"({"link": "cam"})", "link", LinksTo(&FirstObject)},
      {"empty link", R"({"link": null})", "link", LinksTo(&Nothing)},
      {"link inside a sub-container", R"({"container": {"entries": {"3": {"link": "cam"}}}})", "container",
       [](const GeData& d, BaseDocument& doc) -> ::testing::AssertionResult {
         if (!d.GetContainer()) return ::testing::AssertionFailure() << "no container";
         return LinksTo(&FirstObject)(d.GetContainer()->GetData(3), doc);
       }},
      {"priority", R"({"priority": [1, 25, true]})", "priority", Is(GeData(Priority(1, 25, 1)))},
      {"priority negative", R"({"priority": [0, -100, 0]})", "priority", Is(GeData(Priority(0, -100, 0)))},
      {"nil", R"({"nil": null})", "nil", Is(GeData())},
      {"nil shorthand", "null", "nil", Is(GeData())},
  };
  // Every case overwrites value.json and both save files, so no case reads another case's files.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The tested value becomes entry 1000 of the second object. The shader key "fade" and the
    // object key "cam" give the link cases targets.
    const std::string scene = std::string(R"({
      "orbelo_scene": 1,
      "shaders": [ { "key": "fade", "type": "Xgradient" } ],
      "objects": [ { "key": "cam", "type": "Ocamera" },
                   { "type": "Onull", "container": { "1000": )") +
                              c.json + " } } ] }";
    RoundTrip r = Cycle(Write("value.json", scene));
    ASSERT_TRUE(r.first && r.second);
    // Reads entry 1000 of the second top-level object, the Onull that follows the camera.
    const auto value = [](BaseDocument& doc) -> const GeData& {
      return doc.GetFirstObject()->GetNext()->GetDataInstance()->GetData(1000);
    };
    // Checking both loads catches a value that loads correctly but is saved wrongly.
    EXPECT_TRUE(c.check(value(*r.first), *r.first)) << "as loaded";
    EXPECT_TRUE(c.check(value(*r.second), *r.second)) << "after saving and loading";
    EXPECT_EQ(r.firstSave, r.secondSave);
    // The saved entry must be an object with a single member whose key names the type, for example
    // "int" for both bool rows.
    const auto saved = nlohmann::ordered_json::parse(r.firstSave)["objects"][1]["container"]["1000"];
    ASSERT_TRUE(saved.is_object() && saved.size() == 1) << saved.dump();
    EXPECT_EQ(saved.begin().key(), c.savedAs);
  }
}

// ---- Plug-in nodes -------------------------------------------------------------------------

TEST_F(SceneIoTest, FileValuesOverridePluginDefaultsAndTagsSeeTheirVideoPost) {
  // The file overrides one default in each plug-in; every other value must come from Init.
  host::DocumentPtr doc = MustLoad(Write("plugin.json", R"({
    "orbelo_scene": 1,
    "renderData": [ { "name": "Draft" },
                    { "active": true, "videoPosts": [ { "type": "ID_SCENETESTVP",
                                                        "container": { "SCENETESTVP_STRENGTH": 0.75 } } ] } ],
    "objects": [ { "type": "Ocamera", "tags": [ { "type": "ID_SCENETESTTAG",
                                                 "container": { "SCENETESTTAG_WEIGHT": 0.9 } } ] } ]
  })"));
  ASSERT_TRUE(doc);
  EXPECT_EQ(GetActiveDocument(), doc.get());
  const RenderData* rd = doc->GetActiveRenderData();
  ASSERT_TRUE(rd && rd->GetFirstVideoPost());
  // The second render settings entry is active because it is the one marked active, not because it
  // comes first.
  EXPECT_EQ(rd, doc->GetFirstRenderData()->GetNext());
  const BaseContainer& vp = *rd->GetFirstVideoPost()->GetDataInstance();
  // 0.75 from the file replaces Init's 0.25, while the label keeps its default.
  EXPECT_EQ(vp.GetFloat(VP_STRENGTH), 0.75);
  EXPECT_EQ(vp.GetString(VP_LABEL), String("vp default"));
  const BaseTag* tag = doc->GetFirstObject()->GetFirstTag();
  ASSERT_TRUE(tag && tag->GetNodeData());
  const BaseContainer& bc = *tag->GetDataInstance();
  EXPECT_EQ(bc.GetFloat(TAG_WEIGHT), 0.9);
  EXPECT_EQ(bc.GetInt32(TAG_MODE), 7);
  // 0.75, rather than -1 or 0.25, shows that the video post, with the file's value already merged,
  // sat in the active document's active render settings when the tag was created.
  EXPECT_EQ(bc.GetFloat(TAG_SEEN), 0.75);
  // The tag carries an expression priority entry even though this file gives it none.
  EXPECT_NE(bc.GetData(HOST_EXPRESSION_PRIORITY).GetCustomDataType(HOST_DTYPE_PRIORITY), nullptr);
}

// ---- A whole scene -------------------------------------------------------------------------

TEST_F(SceneIoTest, FullSceneLoadsAsWritten) {
  host::DocumentPtr doc = MustLoad(DataFile("full_scene.json"));
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->GetDocumentName(), Filename("Fulldome"));
  EXPECT_EQ(doc->GetFps(), 25);
  // At 25 fps, frame 49 ends the range, and a time of 0.4 s is frame 10.
  EXPECT_EQ(doc->GetMinTime().GetFrame(25), 0);
  EXPECT_EQ(doc->GetMaxTime().GetFrame(25), 49);
  EXPECT_EQ(doc->GetTime().Get(), 0.4);

  // Render settings: order, the active one, symbols and numbers as ids, the video post's bits.
  const RenderData* preview = doc->GetFirstRenderData();
  ASSERT_TRUE(preview && preview->GetNext() && !preview->GetNext()->GetNext());
  const RenderData* finalRd = preview->GetNext();
  EXPECT_EQ(preview->GetName(), String("Preview"));
  EXPECT_EQ(doc->GetActiveRenderData(), finalRd);
  EXPECT_EQ(preview->GetDataInstance()->GetFloat(HOST_RENDER_WIDTH), 320.0);
  // The default of true is passed, so a false result proves the file stored false.
  EXPECT_FALSE(preview->GetDataInstance()->GetBool(HOST_RENDER_ALPHA, true));
  const BaseContainer& settings = *finalRd->GetDataInstance();
  EXPECT_EQ(settings.GetFloat(HOST_RENDER_WIDTH), 1024.0);
  EXPECT_EQ(settings.GetData(HOST_RENDER_HEIGHT).GetType(), DA_REAL);
  EXPECT_EQ(settings.GetFloat(HOST_RENDER_FRAMERATE), 25.0);
  EXPECT_TRUE(settings.GetBool(HOST_RENDER_STEREO));
  const BaseVideoPost* vp = finalRd->GetFirstVideoPost();
  ASSERT_TRUE(vp);
  EXPECT_EQ(vp->GetType(), kTestVideoPost);
  // The bits must be exactly the disabled bit, with no other bit set.
  EXPECT_EQ(vp->GetAllBits(), BIT_VPDISABLED);
  EXPECT_EQ(vp->GetDataInstance()->GetFloat(VP_STRENGTH), 0.75);

  const BaseShader* fade = doc->GetFirstShader();
  ASSERT_TRUE(fade && fade->GetNext());
  EXPECT_EQ(fade->GetType(), host::Xgradient);
  EXPECT_TRUE(fade->GetDataInstance()->GetVector(host::GRADIENT_TOP) == Vector(0.1, 0.2, 0.3));
  EXPECT_EQ(fade->GetNext()->GetDataInstance()->GetFilename(host::SHADER_FILE), Filename("tex/sky.hdr"));

  // Objects: hierarchy and order.
  BaseObject* cam = doc->GetFirstObject();
  ASSERT_TRUE(cam);
  BaseObject* rig = cam->GetNext();
  ASSERT_TRUE(rig && rig->GetDown() && rig->GetNext());
  BaseObject* ball = rig->GetDown();
  ASSERT_TRUE(ball->GetDown() && ball->GetNext());
  EXPECT_EQ(cam->GetType(), Ocamera);
  EXPECT_NE(dynamic_cast<CameraObject*>(cam), nullptr);
  EXPECT_EQ(ball->GetName(), String("Ball"));
  EXPECT_EQ(ball->GetType(), host::Osphere);
  EXPECT_EQ(ball->GetDown()->GetName(), String("Box"));
  EXPECT_EQ(ball->GetDown()->GetDown(), nullptr);
  EXPECT_EQ(ball->GetNext()->GetName(), String("Sky"));
  EXPECT_EQ(ball->GetNext()->GetNext(), nullptr);
  EXPECT_EQ(rig->GetNext()->GetName(), String("Ground"));
  EXPECT_EQ(rig->GetNext()->GetNext(), nullptr);

  // Placement and modes.
  EXPECT_TRUE(cam->GetAbsPos() == Vector(0, 150, -400));
  EXPECT_TRUE(cam->GetAbsRot() == Vector(0.5, -0.25, 0));
  // Only the rotation part of the matrix is compared with the HPB rotation. The position is
  // checked through GetAbsPos above.
  EXPECT_TRUE(cam->GetMl().sqmat == HPBToMatrix(Vector(0.5, -0.25, 0)).sqmat);
  EXPECT_EQ(cam->GetRenderMode(), MODE_UNDEF);
  EXPECT_EQ(rig->GetRenderMode(), MODE_OFF);
  EXPECT_EQ(rig->GetEditorMode(), MODE_ON);
  EXPECT_EQ(cam->GetDataInstance()->GetFloat(CAMERA_FOCUS), 12.5);
  // Reading id -1 checks that a negative container id loads.
  EXPECT_EQ(cam->GetDataInstance()->GetTime(-1).GetDenominator(), 3.0);
  EXPECT_EQ(ball->GetDataInstance()->GetData(host::OBJ_CHECKER).GetType(), DA_LONG);
  EXPECT_TRUE(ball->GetDataInstance()->GetVector(host::OBJ_COLOR) == Vector(1, 0.5, 0.25));

  // Tags in order, with plug-in defaults under the file's values.
  const BaseTag* first = cam->GetFirstTag();
  ASSERT_TRUE(first && first->GetNext() && first->GetNext()->GetNext());
  // second is the third tag; the protection tag sits between the two test tags.
  const BaseTag* second = first->GetNext()->GetNext();
  EXPECT_EQ(first->GetName(), String("First"));
  EXPECT_EQ(first->GetNext()->GetType(), Tprotection);
  EXPECT_EQ(second->GetName(), String("Second"));
  EXPECT_EQ(second->GetNext(), nullptr);
  EXPECT_EQ(first->GetDataInstance()->GetFloat(TAG_WEIGHT), 0.9);
  EXPECT_EQ(first->GetDataInstance()->GetFloat(TAG_SEEN), 0.75);
  // 0.5 is Init's default, so this tag's file entry leaves the weight unset.
  EXPECT_EQ(second->GetDataInstance()->GetFloat(TAG_WEIGHT), 0.5);
  EXPECT_TRUE(SameValue(second->GetDataInstance()->GetData(HOST_EXPRESSION_PRIORITY), GeData(Priority(1, 25, 1))));

  // Links to every kind of node, and the view.
  EXPECT_EQ(first->GetDataInstance()->GetLink(TAG_TARGET, doc.get()), fade);
  // Links are checked into every node kind: a shader from a tag, a video post from inside a
  // sub-container with id 9, render settings from an object, and the view's camera.
  const BaseContainer sub = rig->GetDataInstance()->GetContainer(7);
  EXPECT_EQ(sub.GetId(), 9);
  EXPECT_EQ(sub.GetLink(1, doc.get()), vp);
  EXPECT_EQ(ball->GetDown()->GetDataInstance()->GetLink(9, doc.get()), finalRd);
  EXPECT_EQ(doc->GetActiveBaseDraw()->GetSceneCamera(doc.get()), cam);
  EXPECT_EQ(doc->GetActiveBaseDraw()->GetRenderRegionMode(), 1);
}

TEST_F(SceneIoTest, FullSceneRoundTripIsLossless) {
  RoundTrip r = Cycle(DataFile("full_scene.json"));
  ASSERT_TRUE(r.first && r.second);
  EXPECT_EQ(r.firstSave, r.secondSave);
  // Compare's ASSERTs end only Compare itself, so the container checks below still run.
  DocumentComparer(*r.first, *r.second).Compare();
  // Containers without links compare equal as they are.
  EXPECT_TRUE(*r.first->GetFirstRenderData()->GetDataInstance() == *r.second->GetFirstRenderData()->GetDataInstance());
  EXPECT_TRUE(*r.first->GetFirstShader()->GetDataInstance() == *r.second->GetFirstShader()->GetDataInstance());
}

// As the expectations show, only link targets get a key. A key is a kind prefix and a position:
// the first video post is "vp1", the second object "obj2", and its second tag "tag2".
TEST_F(SceneIoTest, SavedKeysNameExactlyTheLinkTargets) {
  host::DocumentPtr other = host::NewDocument();
  // This node belongs to a different document. The test expects a link to it to be saved as null.
  BaseObject* stranger = BaseObject::Alloc(host::Onull);
  other->InsertObject(stranger, nullptr, nullptr);

  host::DocumentPtr doc = host::NewDocument();
  RenderData* rd = doc->GetFirstRenderData();
  BaseVideoPost* vp = BaseVideoPost::Alloc(kTestVideoPost);
  ASSERT_TRUE(vp);
  rd->InsertVideoPost(vp);
  BaseObject* holder = BaseObject::Alloc(host::Onull);
  BaseObject* ball = BaseObject::Alloc(host::Osphere);
  doc->InsertObject(holder, nullptr, nullptr);
  // The last argument is the node to insert after, so the ball becomes the second top-level object
  // rather than a child.
  doc->InsertObject(ball, nullptr, holder);
  BaseTag* plain = ball->MakeTag(Tprotection);
  // Passing plain as the predecessor makes target the second tag.
  BaseTag* target = ball->MakeTag(kTestTag, plain);
  ASSERT_TRUE(target);
  BaseContainer* bc = holder->GetDataInstance();
  bc->SetLink(1, target);
  bc->SetLink(2, vp);
  bc->SetLink(3, stranger);
  doc->GetActiveBaseDraw()->SetSceneCamera(ball);

  const auto saved = nlohmann::ordered_json::parse(MustSave(doc.get(), "keys.json"));
  EXPECT_FALSE(saved["renderData"][0].contains("key"));
  EXPECT_EQ(saved["renderData"][0]["videoPosts"][0]["key"], "vp1");
  EXPECT_FALSE(saved["objects"][0].contains("key"));
  EXPECT_EQ(saved["objects"][1]["key"], "obj2");
  EXPECT_FALSE(saved["objects"][1]["tags"][0].contains("key"));
  EXPECT_EQ(saved["objects"][1]["tags"][1]["key"], "tag2");
  const auto& links = saved["objects"][0]["container"];
  EXPECT_EQ(links["1"]["link"], "tag2");
  EXPECT_EQ(links["2"]["link"], "vp1");
  EXPECT_TRUE(links["3"]["link"].is_null()) << "a node of another document";
  EXPECT_EQ(saved["view"]["camera"], "obj2");

  host::DocumentPtr loaded = MustLoad(Path("keys.json"));
  ASSERT_TRUE(loaded);
  const BaseObject* ball2 = loaded->GetFirstObject()->GetNext();
  const BaseContainer* bc2 = loaded->GetFirstObject()->GetDataInstance();
  EXPECT_EQ(bc2->GetLink(1, loaded.get()), ball2->GetFirstTag()->GetNext());
  EXPECT_EQ(bc2->GetLink(2, loaded.get()), loaded->GetFirstRenderData()->GetFirstVideoPost());
  // The null link loads back as an empty link, with uid 0.
  EXPECT_EQ(bc2->GetData(3).GetLink().uid, 0);
  EXPECT_EQ(loaded->GetActiveBaseDraw()->GetSceneCamera(loaded.get()), ball2);
}

// ---- Damaged files -------------------------------------------------------------------------

struct DamagedCase {
  std::string name;
  // How the test prepares the path: write text to a file, leave the path absent, or create a
  // directory or a FIFO there.
  enum { File, Missing, Directory, Fifo } setup;
  std::string text;
  std::string expected;  // part of the error after the file name
};

// Wraps the integer 1 in depth levels of container values inside entry 1 of one Onull. Each level
// adds three JSON object levels, so depth 100 gives 300 and depth 5000 gives 15000.
std::string NestedContainers(int depth) {
  std::string value = "1";
  for (int i = 0; i < depth; ++i) value = R"({"container": {"entries": {"1": )" + value + "}}}";
  return R"({"orbelo_scene": 1, "objects": [{"type": "Onull", "container": {"1": )" + value + "}}]}";
}

TEST_F(SceneIoTest, DamagedFilesGiveOneLineNamingFileAndPlace) {
  // Cutting the full scene just before "objects" yields a truncated file that ends mid-document.
  const std::string full = Slurp(DataFile("full_scene.json"));
  ASSERT_NE(full.find("\"objects\""), std::string::npos);
  // Plug-in nodes exist by the time these fail, so the half-loaded document holds them.
  const std::string withPlugins = R"("renderData": [{"videoPosts": [{"type": "ID_SCENETESTVP"}]}],
      "shaders": [{"key": "fade", "type": "Xcolor"}],
      "objects": [{"key": "cam", "type": "Ocamera", "tags": [{"type": "ID_SCENETESTTAG"}]}, )";
  // expected is searched for after the path prefix. Byte offsets count from 1: byte 20 in the
  // first row is the second comma. Place paths escape "/" as ~1 and "~" as ~0.
  // NestedContainers(100) stays under the 1024 nesting limit and fails on the container depth
  // check instead, while 5000 levels exceed the parser's limit.
  const DamagedCase cases[] = {
      {"syntax error", DamagedCase::File, R"({"orbelo_scene": 1,, "objects": []})", "byte 20: parse error"},
      {"truncated", DamagedCase::File, full.substr(0, full.find("\"objects\"")), "unexpected end of input"},
      {"empty", DamagedCase::File, "", "byte 1: "},
      {"invalid UTF-8", DamagedCase::File, "{\"orbelo_scene\": 1, \"document\": {\"name\": \"\xff\"}}", "byte "},
      {"number overflow", DamagedCase::File, R"({"orbelo_scene": 1, "document": {"fps": 1e999}})",
       "byte 41: number overflow"},
      {"not an object", DamagedCase::File, "[1]", "/: expected an object, found array"},
      {"no version", DamagedCase::File, "{}", "/orbelo_scene: required field is missing"},
      {"other version", DamagedCase::File, R"({"orbelo_scene": 2})", "/orbelo_scene: unsupported scene version 2"},
      {"unknown field", DamagedCase::File,
       R"({"orbelo_scene": 1, "objects": [{"type": "Onull", "postion": [0, 0, 0]}]})",
       "/objects/0/postion: unknown field"},
      {"wrong value type", DamagedCase::File,
       R"({"orbelo_scene": 1, "shaders": [{"type": "Xcolor", "container": {"1200": {"int": "3"}}}]})",
       "/shaders/0/container/1200/int: expected an integer, found string"},
      {"wrong field type", DamagedCase::File, R"({"orbelo_scene": 1, "objects": {"type": "Onull"}})",
       "/objects: expected an array, found object"},
      {"integer out of range", DamagedCase::File,
       R"({"orbelo_scene": 1, "objects": [{"type": "Onull", "container": {"1": 2147483648}}]})",
       "/objects/0/container/1: integer out of range"},
      {"short vector", DamagedCase::File, R"({"orbelo_scene": 1, "objects": [{"type": "Onull", "pos": [1, 2]}]})",
       "/objects/0/pos: expected an array of 3, found 2 elements"},
      {"bad number in a vector", DamagedCase::File,
       R"({"orbelo_scene": 1, "objects": [{"type": "Onull", "rot": [0, "up", 0]}]})",
       "/objects/0/rot/1: expected a number"},
      {"unknown value type", DamagedCase::File,
       R"({"orbelo_scene": 1, "objects": [{"type": "Onull", "container": {"1": {"colour": [1, 1, 1]}}}]})",
       "/objects/0/container/1/colour: unknown value type"},
      {"two members in a typed value", DamagedCase::File,
       R"({"orbelo_scene": 1, "objects": [{"type": "Onull", "container": {"1": {"int": 1, "float": 2}}}]})",
       "/objects/0/container/1: a typed value has exactly one member"},
      {"unknown symbol", DamagedCase::File,
       R"({"orbelo_scene": 1, "objects": [{"type": "Ocamera", "tags": [{"type": "Tprotection"},
           {"type": "ID_SCENETESTTAG", "container": {"ORBELOTAG_PROJECTION": 1}}]}]})",
       "/objects/0/tags/1/container/ORBELOTAG_PROJECTION: unknown symbol"},
      {"symbol with a slash", DamagedCase::File,
       R"({"orbelo_scene": 1, "objects": [{"type": "Onull", "container": {"a/b~c": 1}}]})",
       "/objects/0/container/a~1b~0c: unknown symbol"},
      {"id given twice", DamagedCase::File,
       R"({"orbelo_scene": 1, "renderData": [{"container": {"5008": 1.0, "HOST_RENDER_WIDTH": 2.0}}]})",
       "/renderData/0/container/HOST_RENDER_WIDTH: id 5008 appears twice"},
      {"unknown type name", DamagedCase::File, R"({"orbelo_scene": 1, "objects": [{"type": "Ofoo"}]})",
       "/objects/0/type: unknown type name 'Ofoo'"},
      {"unregistered tag", DamagedCase::File,
       R"({"orbelo_scene": 1, "objects": [{"type": "Onull", "tags": [{"type": 1234567}]}]})",
       "/objects/0/tags/0/type: unknown tag type 1234567"},
      {"shader type as an object", DamagedCase::File, R"({"orbelo_scene": 1, "objects": [{"type": "Xcolor"}]})",
       "/objects/0/type: unknown object type Xcolor (1100001)"},
      {"tag plug-in as a video post", DamagedCase::File,
       R"({"orbelo_scene": 1, "renderData": [{"videoPosts": [{"type": "ID_SCENETESTTAG"}]}]})",
       "/renderData/0/videoPosts/0/type: unknown video post type 1059001"},
      {"initialisation fails", DamagedCase::File,
       "{\"orbelo_scene\": 1, " + withPlugins + R"({"type": "Onull", "tags": [{"type": 1059003}]}]})",
       "/objects/1/tags/0/type: cannot create tag of type 1059003: its initialisation failed"},
      {"missing type", DamagedCase::File, R"({"orbelo_scene": 1, "shaders": [{"name": "x"}]})",
       "/shaders/0/type: required field is missing"},
      {"dangling link", DamagedCase::File,
       "{\"orbelo_scene\": 1, " + withPlugins + R"({"type": "Onull", "container": {"1000": {"link": "nope"}}}]})",
       "/objects/1/container/1000/link: link to unknown key 'nope'"},
      {"view camera unknown", DamagedCase::File,
       "{\"orbelo_scene\": 1, " + withPlugins + R"({"type": "Onull"}], "view": {"camera": "ghost"}})",
       "/view/camera: link to unknown key 'ghost'"},
      {"view camera not an object", DamagedCase::File,
       "{\"orbelo_scene\": 1, " + withPlugins + R"({"type": "Onull"}], "view": {"camera": "fade"}})",
       "/view/camera: 'fade' is not an object"},
      {"duplicate key", DamagedCase::File,
       "{\"orbelo_scene\": 1, " + withPlugins + R"({"key": "cam", "type": "Onull"}]})",
       "/objects/1/key: duplicate key 'cam'"},
      {"two active render settings", DamagedCase::File,
       R"({"orbelo_scene": 1, "renderData": [{"active": true}, {"active": true}]})",
       "/renderData/1/active: more than one render settings entry is active"},
      {"zero fps", DamagedCase::File, R"({"orbelo_scene": 1, "document": {"fps": 0}})",
       "/document/fps: fps must be positive"},
      {"bad render mode", DamagedCase::File, R"({"orbelo_scene": 1, "objects": [{"type": "Onull", "renderMode": 5}]})",
       "/objects/0/renderMode: a mode is 0 (on), 1 (off) or 2 (undefined)"},
      {"containers nested too deeply", DamagedCase::File, NestedContainers(100), "containers nested too deeply"},
      {"missing file", DamagedCase::Missing, "", "cannot open (No such file or directory)"},
      {"a directory", DamagedCase::Directory, "", "not a regular file"},
      // A FIFO without a writer would block a plain open for ever.
      {"a FIFO", DamagedCase::Fifo, "", "not a regular file"},
      // Nesting is refused while parsing, before it can exhaust the stack.
      {"arrays nested 50000 deep", DamagedCase::File,
       R"({"orbelo_scene": 1, "document": )" + std::string(50000, '[') + std::string(50000, ']') + "}",
       "/document/0/0/0/0/0/0/0/0/0/0/0/0/0/0/0/0/0/0/0/0/0/0/0/0/0/0/0/0/0/0/0/0/0/0/0/0/0/0/0/0/0/0/0/0/0/...: "
       "values nested more than 1024 deep"},
      {"containers nested 5000 deep", DamagedCase::File, NestedContainers(5000), "values nested more than 1024 deep"},
      {"member written twice", DamagedCase::File,
       R"({"orbelo_scene": 1, "objects": [], "objects": [{"type": "Onull"}]})", "/objects: member written twice"},
      {"container id written twice", DamagedCase::File,
       R"({"orbelo_scene": 1, "objects": [{"type": "Onull", "container": {"7": 1, "7": 2}}]})",
       "/objects/0/container/7: member written twice"},
      {"bytes after a NUL", DamagedCase::File, std::string(R"({"orbelo_scene": 1})") + '\0' + "{\"more\": 1}",
       "byte 20: a NUL byte is not allowed in a scene file"},
      {"control and invalid bytes are escaped", DamagedCase::File,
       "{\"orbelo_scene\": 1, \"objects\": [{\"type\": \"O\\u0001\xc3\xa9\"}]}",
       "/objects/0/type: unknown type name 'O\\x01\xc3\xa9'"},
      {"trailing text", DamagedCase::File, R"({"orbelo_scene": 1} {})", "byte 21: parse error"},
  };
  // This document is made active before every case. Each failed load must leave it active, so a
  // half-loaded document never takes its place.
  host::DocumentPtr previous = host::NewDocument();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Path("broken.json");
    // Removes whatever the previous case left at the path, whether a file, a directory or a FIFO.
    fs::remove_all(path);
    if (c.setup == DamagedCase::File) Write("broken.json", c.text);
    if (c.setup == DamagedCase::Directory) fs::create_directory(path);
    if (c.setup == DamagedCase::Fifo) {
      // A FIFO with no writer. The loader must reject it as not a regular file rather than block
      // in open.
      ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    }
    host::SetActiveDocument(previous.get());
    std::string error;
    host::DocumentPtr doc = host::LoadScene(path, error);
    EXPECT_FALSE(doc);
    // rfind at position 0 checks that the error begins with the path followed by a colon.
    EXPECT_EQ(error.rfind(path + ": ", 0), 0u) << error;
    EXPECT_NE(error.find(c.expected), std::string::npos) << error;
    // Each error must fit on a single line.
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    EXPECT_EQ(GetActiveDocument(), previous.get());
  }
}

// ---- Saving --------------------------------------------------------------------------------

TEST_F(SceneIoTest, SaveFailuresNameFileAndPlace) {
  std::string error;
  // A null document fails, but the error must still name the target path.
  EXPECT_FALSE(host::SaveScene(nullptr, Path("none.json"), error));
  EXPECT_NE(error.find(Path("none.json") + ": "), std::string::npos) << error;

  host::DocumentPtr doc = host::NewDocument();
  const std::string unwritable = Path("no such folder/scene.json");
  // The parent folder does not exist, so the error carries the system's message for the failed
  // write.
  EXPECT_FALSE(host::SaveScene(doc.get(), unwritable, error));
  EXPECT_EQ(error, unwritable + ": cannot write (No such file or directory)");

  BaseObject* op = BaseObject::Alloc(host::Onull);
  doc->InsertObject(op, nullptr, nullptr);
  BaseContainer sub;
  // The opaque value sits inside a sub-container, so the error path shows the nesting: container
  // 77, then entries/4.
  sub.SetData(4, GeData(OpaqueData()));
  op->GetDataInstance()->SetContainer(77, sub);
  const std::string path = Path("opaque.json");
  EXPECT_FALSE(host::SaveScene(doc.get(), path, error));
  EXPECT_EQ(error, path + ": /objects/0/container/77/container/entries/4: values of data type 1059100 cannot be saved");
  // After a failed save, nothing is left at the target path.
  EXPECT_FALSE(fs::exists(path));
}

// A save that cannot be completed (here: a file-size limit, as on a full disk) leaves the
// previous file as it was and no temporary file beside it.
TEST_F(SceneIoTest, FailedSaveKeepsThePreviousFile) {
  host::DocumentPtr doc = host::NewDocument();
  // Fifty objects make the new file too large for the 512-byte limit set below.
  for (int i = 0; i < 50; ++i) doc->InsertObject(BaseObject::Alloc(host::Onull), nullptr, nullptr);
  const std::string path = Path("kept.json");
  std::string error;
  ASSERT_TRUE(host::SaveScene(doc.get(), path, error)) << error;
  const std::string before = Slurp(path);

  doc->InsertObject(BaseObject::Alloc(host::Osphere), nullptr, nullptr);
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Writing past RLIMIT_FSIZE raises SIGXFSZ, which ends the process by default. Ignoring it makes
  // the write fail with an error instead.
  const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = 512;
  // Only the soft limit is lowered, so the saved limits can be restored afterwards.
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const bool savedNow = host::SaveScene(doc.get(), path, error);
  // The limit and the signal handler are restored before any check, so later file operations in
  // the test are unaffected.
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previousHandler);

  EXPECT_FALSE(savedNow);
  EXPECT_EQ(error.rfind(path + ": cannot write (", 0), 0u) << error;
  // The file must still hold exactly the bytes of the first successful save.
  EXPECT_EQ(Slurp(path), before);
  std::vector<std::string> names;
  // Lists the whole test directory, which holds nothing but this test's files at this point.
  for (const auto& entry : fs::directory_iterator(fs::path(path).parent_path()))
    names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"kept.json"});
}

}  // namespace
