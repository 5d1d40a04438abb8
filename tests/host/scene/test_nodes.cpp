// The host's node graph: lists and trees, links, the parameter path, plug-in nodes and
// their registration, clones, matrices, documents and views, evaluation and shaders.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "host.h"
#include "image_io.h"
#include "../temp_dir.h"

namespace {

// Ids under which SetUp registers the test plug-ins. Several cases below pass one kind's id to
// another kind's Alloc, so each id must stay registered under exactly one kind.
constexpr Int32 kParamTag = 1990001;
constexpr Int32 kFailTag = 1990002;
constexpr Int32 kNullTag = 1990003;
constexpr Int32 kTestVideoPost = 1990004;
constexpr Int32 kTestCommand = 1990005;

// Parameter ids the test tag treats specially.
constexpr Int32 kAnswered = 100;   // GetDParameter answers 42
constexpr Int32 kGetFails = 101;   // GetDParameter fails
constexpr Int32 kTaken = 102;      // SetDParameter keeps the value itself
constexpr Int32 kSetFails = 103;   // SetDParameter fails

// What the test plug-in's hooks saw.
struct HookLog {
  // inits and frees count Init and Free calls from both test tags. alive is kept by the
  // constructor and destructor instead, so it falls back to zero only when the host actually
  // deletes a data object, not merely when it calls Free.
  int inits = 0;
  int frees = 0;
  int alive = 0;
  // True when the host had already put the priority custom data into the container before calling
  // Init.
  bool priorityAtInit = false;
  // Unique id of the node whose Init refused. A link built from it later shows that the node no
  // longer resolves.
  Int64 failedUid = 0;
  // Value that SetDParameter kept itself for kTaken; stays 0 when the hook did not take one.
  Int32 taken = 0;
  // First ids from MSG_DESCRIPTION_POSTSETPARAMETER, in the order the messages arrived.
  std::vector<Int32> postSet;
  // Names of the tags whose Execute ran as an expression, in call order; the evaluation test
  // compares this against the pre-order walk.
  std::vector<std::string> executed;
};
// Global because the host creates the hooks through the registered allocators, so they have no
// other way back to the test. NodesTest::SetUp resets it; the plain TEST cases below do not.
HookLog g_log;

class ParamTag : public TagData {
 public:
  // Counting here rather than in Init lets FailTag, which inherits this constructor, show up in
  // alive as well.
  ParamTag() { ++g_log.alive; }
  ~ParamTag() override { --g_log.alive; }
  static NodeData* Alloc() { return new ParamTag; }

  // Reads the priority entry through the node's container, so it only sees what the host prepared
  // before Init ran.
  Bool Init(GeListNode* node) override {
    ++g_log.inits;
    const GeData& prio = static_cast<BaseList2D*>(node)->GetDataInstance()->GetData(HOST_EXPRESSION_PRIORITY);
    g_log.priorityAtInit = prio.GetCustomDataType(HOST_DTYPE_PRIORITY) != nullptr;
    return true;
  }
  void Free(GeListNode*) override { ++g_log.frees; }
  // Only post-set messages are logged; every message, known or not, is answered with true.
  Bool Message(GeListNode*, Int32 type, void* data) override {
    if (type == MSG_DESCRIPTION_POSTSETPARAMETER) {
      g_log.postSet.push_back(static_cast<DescriptionPostSetValue*>(data)->descid->GetFirstId());
    }
    return true;
  }
  // For kAnswered it fills t and adds PARAM_GET, which the parameter test relies on to keep the
  // host from reading its container. For kGetFails it returns false even though the container
  // holds a value. Any other id leaves flags alone, so the container answers.
  Bool GetDParameter(GeListNode*, const DescID& id, GeData& t, DESCFLAGS_GET& flags) override {
    if (id.id == kAnswered) {
      t = GeData(Int32(42));
      flags = flags | DESCFLAGS_GET::PARAM_GET;
    }
    return id.id != kGetFails;
  }
  // For kTaken it records the value and adds PARAM_SET, and the parameter test then expects
  // nothing in the container. kSetFails returns false; other ids fall through to the container.
  Bool SetDParameter(GeListNode*, const DescID& id, const GeData& t, DESCFLAGS_SET& flags) override {
    if (id.id == kTaken) {
      g_log.taken = t.GetInt32();
      flags = flags | DESCFLAGS_SET::PARAM_SET;
    }
    return id.id != kSetFails;
  }
  EXECUTIONRESULT Execute(BaseTag* tag, BaseDocument* doc, BaseObject* op, BaseThread*, Int32,
                          EXECUTIONFLAGS flags) override {
    // Logs only when called as an expression with the tag's own object and document. A call with
    // the wrong owner or document leaves no trace, and the order check then fails.
    if (flags == EXECUTIONFLAGS::EXPRESSION && op == tag->GetObject() && doc == tag->GetDocument()) {
      g_log.executed.push_back(tag->GetName().GetStdString());
    }
    return EXECUTIONRESULT::OK;
  }
};

// Inherits ParamTag so that its constructor and destructor still move alive. Init counts itself
// and records the node's uid before refusing, which makes BaseTag::Alloc answer null.
class FailTag : public ParamTag {
 public:
  static NodeData* Alloc() { return new FailTag; }
  Bool Init(GeListNode* node) override {
    ++g_log.inits;
    g_log.failedUid = static_cast<BaseList2D*>(node)->GetUniqueId();
    return false;
  }
};

// Has no overrides; a distinct class lets dynamic_cast prove that the video post's data came from
// this allocator.
class TestVideoPost : public VideoPostData {
 public:
  static NodeData* Alloc() { return new TestVideoPost; }
};

// Counts CountedCommand destructions; the registration test uses it to see the host delete
// commands it was handed, whether they were accepted or refused.
int g_commandsDeleted = 0;
class CountedCommand : public CommandData {
 public:
  ~CountedCommand() override { ++g_commandsDeleted; }
};

// Allocator registered under kNullTag that yields no data, so allocating that tag must fail.
NodeData* NoData() { return nullptr; }

// ASSERT_TRUE here returns only from this helper on failure. The calling SetUp goes on, but the
// fatal failure still fails the test.
void RegisterTestPlugins() {
  ASSERT_TRUE(RegisterTagPlugin(kParamTag, "Param tag", 0, ParamTag::Alloc, "Tparam", nullptr, 0));
  ASSERT_TRUE(RegisterTagPlugin(kFailTag, "Fail tag", 0, FailTag::Alloc, "Tfail", nullptr, 0));
  ASSERT_TRUE(RegisterTagPlugin(kNullTag, "Null tag", 0, NoData, "Tnull", nullptr, 0));
  ASSERT_TRUE(RegisterVideoPostPlugin(kTestVideoPost, "Test VP", 0, TestVideoPost::Alloc, "VPtest", 0, 0));
  // Registered with no allocator and a command object handed over; the host owns that object from
  // here on.
  ASSERT_TRUE(RegisterCommandPlugin(kTestCommand, "Test command", 0, nullptr, "", new CountedCommand));
}

class NodesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The registry is cleared before registering and again in TearDown, so a test starts with just
    // these plug-ins and leaves none behind for the next one.
    host::ClearRegistry();
    g_log = HookLog();
    RegisterTestPlugins();
  }
  void TearDown() override { host::ClearRegistry(); }
};

// Passes a null node through untouched, so it can wrap an Alloc or MakeTag whose result is checked
// afterwards.
template <class T>
T* Named(T* node, const char* name) {
  if (node) node->SetName(name);
  return node;
}

// Names along a list; a '!' marks a broken back link.
std::string Names(const BaseList2D* first) {
  // Walks the next links only; a list b, c whose c has a wrong pred reads "bc!"… "b!c".
  std::string s;
  for (const BaseList2D* n = first; n; n = n->GetNext()) {
    s += n->GetName().GetStdString();
    if (n->GetNext() && n->GetNext()->GetPred() != n) s += '!';
  }
  return s;
}

// InsertObject with a null predecessor puts op first among its siblings or at the top. Calling
// AddObject for C and then B under the same parent therefore yields B, C.
BaseObject* AddObject(BaseDocument* doc, const char* name, BaseObject* parent = nullptr) {
  BaseObject* op = Named(BaseObject::Alloc(host::Onull), name);
  doc->InsertObject(op, parent, nullptr);
  return op;
}

// ---- Lists ---------------------------------------------------------------------------

struct ListCase {
  // One row per kind of list. prepare builds any owner the list needs, make allocates a free node,
  // and insert(doc, node, pred) puts the node after pred or, when pred is null, at the front.
  // first reads the list head, and checkOwner is null where there is no owner accessor to check.
  const char* name;
  std::function<void(BaseDocument*)> prepare;
  std::function<BaseList2D*()> make;
  std::function<void(BaseDocument*, BaseList2D*, BaseList2D*)> insert;
  std::function<BaseList2D*(BaseDocument*)> first;
  std::function<void(BaseDocument*, BaseList2D*)> checkOwner;
};
// Lets gtest print a case by its name instead of dumping the struct's bytes.
void PrintTo(const ListCase& c, std::ostream* os) { *os << c.name; }

// Every list hangs off the document or off its first object, so prepare must leave exactly the
// owner that insert and first reach through GetFirstObject or GetFirstRenderData.
const ListCase kLists[] = {
    {"TopLevelObjects", [](BaseDocument*) {}, [] { return BaseObject::Alloc(host::Onull); },
     [](BaseDocument* d, BaseList2D* n, BaseList2D* p) {
       d->InsertObject(static_cast<BaseObject*>(n), nullptr, static_cast<BaseObject*>(p));
     },
     [](BaseDocument* d) -> BaseList2D* { return d->GetFirstObject(); },
     [](BaseDocument*, BaseList2D* n) { EXPECT_EQ(static_cast<BaseObject*>(n)->GetUp(), nullptr); }},
    {"ChildObjects", [](BaseDocument* d) { AddObject(d, "parent"); }, [] { return BaseObject::Alloc(host::Osphere); },
     [](BaseDocument* d, BaseList2D* n, BaseList2D* p) {
       // Children go under the single top-level object made by prepare.
       d->InsertObject(static_cast<BaseObject*>(n), d->GetFirstObject(), static_cast<BaseObject*>(p));
     },
     [](BaseDocument* d) -> BaseList2D* { return d->GetFirstObject()->GetDown(); },
     [](BaseDocument* d, BaseList2D* n) { EXPECT_EQ(static_cast<BaseObject*>(n)->GetUp(), d->GetFirstObject()); }},
    {"Tags", [](BaseDocument* d) { AddObject(d, "owner", AddObject(d, "parent")); },
     [] { return BaseTag::Alloc(kParamTag); },
     [](BaseDocument* d, BaseList2D* n, BaseList2D* p) {
       // prepare made "owner" as the only child of "parent", so the tag list belongs to the first
       // object's first child.
       d->GetFirstObject()->GetDown()->InsertTag(static_cast<BaseTag*>(n), static_cast<BaseTag*>(p));
     },
     [](BaseDocument* d) -> BaseList2D* { return d->GetFirstObject()->GetDown()->GetFirstTag(); },
     [](BaseDocument* d, BaseList2D* n) {
       EXPECT_EQ(static_cast<BaseTag*>(n)->GetObject(), d->GetFirstObject()->GetDown());
     }},
    {"VideoPosts", [](BaseDocument* d) { d->InsertRenderData(RenderData::Alloc()); },
     [] { return BaseVideoPost::Alloc(kTestVideoPost); },
     [](BaseDocument* d, BaseList2D* n, BaseList2D* p) {
       // prepare inserts render data, because video posts live in a render data's list rather than
       // in the document directly.
       d->GetFirstRenderData()->InsertVideoPost(static_cast<BaseVideoPost*>(n), static_cast<BaseVideoPost*>(p));
     },
     [](BaseDocument* d) -> BaseList2D* { return d->GetFirstRenderData()->GetFirstVideoPost(); }, nullptr},
    {"RenderData", [](BaseDocument*) {}, [] { return RenderData::Alloc(); },
     [](BaseDocument* d, BaseList2D* n, BaseList2D* p) {
       d->InsertRenderData(static_cast<RenderData*>(n), static_cast<RenderData*>(p));
     },
     [](BaseDocument* d) -> BaseList2D* { return d->GetFirstRenderData(); }, nullptr},
    {"Shaders", [](BaseDocument*) {}, [] { return BaseShader::Alloc(host::Xcolor); },
     [](BaseDocument* d, BaseList2D* n, BaseList2D* p) {
       d->InsertShader(static_cast<BaseShader*>(n), static_cast<BaseShader*>(p));
     },
     [](BaseDocument* d) -> BaseList2D* { return d->GetFirstShader(); }, nullptr},
};

class ListTest : public NodesTest, public ::testing::WithParamInterface<ListCase> {};

// Trace: a goes to the front giving "a", b goes to the front giving "ba", and c goes after b
// giving "bca". Moving b after a gives "cab", removing c gives "ab", and freeing a gives "b".
TEST_P(ListTest, InsertsOrdersMovesAndRemoves) {
  const ListCase& c = GetParam();
  host::DocumentPtr doc(BaseDocument::Alloc());
  c.prepare(doc.get());
  BaseList2D* a = Named(c.make(), "a");
  BaseList2D* b = Named(c.make(), "b");
  BaseList2D* n = Named(c.make(), "c");
  ASSERT_TRUE(a && b && n);
  // A freshly made node belongs to no document until it is inserted.
  EXPECT_EQ(a->GetDocument(), nullptr);

  c.insert(doc.get(), a, nullptr);
  c.insert(doc.get(), b, nullptr);
  c.insert(doc.get(), n, b);
  EXPECT_EQ(Names(c.first(doc.get())), "bca");
  for (BaseList2D* node : {a, b, n}) {
    EXPECT_EQ(node->GetDocument(), doc.get());
    if (c.checkOwner) c.checkOwner(doc.get(), node);
  }

  // Inserting a node that is already in the list moves it.
  c.insert(doc.get(), b, a);
  // b leaves the front and appears once, after a; the '!' check in Names also shows that the back
  // links were rewired.
  EXPECT_EQ(Names(c.first(doc.get())), "cab");

  // Remove detaches c and must clear its document, pred, next and up links, while leaving it
  // allocated.
  n->Remove();
  EXPECT_EQ(Names(c.first(doc.get())), "ab");
  EXPECT_EQ(n->GetDocument(), nullptr);
  EXPECT_EQ(n->GetPred(), nullptr);
  EXPECT_EQ(n->GetNext(), nullptr);
  EXPECT_EQ(n->GetUp(), nullptr);
  // Free takes the pointer by reference and nulls it, so n cannot be used after this call.
  BaseList2D::Free(n);
  EXPECT_EQ(n, nullptr);

  // Freeing a node still in its list takes it out first.
  BaseList2D::Free(a);
  EXPECT_EQ(Names(c.first(doc.get())), "b");
}

// Test names come from the case names, so each name must be a unique identifier.
INSTANTIATE_TEST_SUITE_P(Lists, ListTest, ::testing::ValuesIn(kLists),
                         [](const ::testing::TestParamInfo<ListCase>& info) { return info.param.name; });

TEST_F(NodesTest, TreeInsertionKeepsOrderAndSubtrees) {
  host::DocumentPtr doc(BaseDocument::Alloc());
  // p becomes the only top-level object; q is then inserted after p, giving "pq".
  BaseObject* p = AddObject(doc.get(), "p");
  BaseObject* q = Named(BaseObject::Alloc(host::Onull), "q");
  doc->InsertObject(q, nullptr, p);
  EXPECT_EQ(Names(doc->GetFirstObject()), "pq");

  BaseObject* x = Named(BaseObject::Alloc(host::Onull), "x");
  BaseObject* y = Named(BaseObject::Alloc(host::Onull), "y");
  BaseObject* z = Named(BaseObject::Alloc(host::Onull), "z");
  BaseObject* w = Named(BaseObject::Alloc(host::Onull), "w");
  // Trace: x goes under p giving "x", y goes last giving "xy", z goes before y giving "xzy", and w
  // goes before x giving "wxzy".
  x->InsertUnder(p);
  y->InsertUnderLast(p);
  z->InsertBefore(y);
  w->InsertBefore(x);
  EXPECT_EQ(Names(p->GetDown()), "wxzy");
  EXPECT_EQ(p->GetDownLast(), y);
  for (BaseObject* c : {w, x, y, z}) EXPECT_EQ(c->GetUp(), p);

  BaseObject* g = Named(BaseObject::Alloc(host::Onull), "g");
  // g never touches the document directly; it gets the document through z.
  g->InsertUnder(z);
  EXPECT_EQ(g->GetDocument(), doc.get());

  // A subtree moves with its root.
  z->InsertUnderLast(q);
  // z leaves p's children and takes g with it into q.
  EXPECT_EQ(Names(p->GetDown()), "wxy");
  EXPECT_EQ(Names(q->GetDown()), "z");
  EXPECT_EQ(z->GetDown(), g);
  EXPECT_EQ(g->GetUp(), z);

  // A node cannot go below itself, and a free node is no list to insert after.
  q->InsertUnder(g);
  q->InsertAfter(g);
  EXPECT_EQ(Names(doc->GetFirstObject()), "pq");
  EXPECT_EQ(g->GetDown(), nullptr);
  BaseObject* loose = BaseObject::Alloc(host::Onull);
  // loose is in no list, so inserting after it is ignored and x keeps its parent.
  x->InsertAfter(loose);
  EXPECT_EQ(x->GetUp(), p);
  BaseObject::Free(loose);

  // Inserting into another document takes the node and its children out of this one.
  host::DocumentPtr other(BaseDocument::Alloc());
  // Only p is moved, yet its children must follow it and report the other document.
  other->InsertObject(p, nullptr, nullptr);
  EXPECT_EQ(Names(doc->GetFirstObject()), "q");
  EXPECT_EQ(Names(other->GetFirstObject()), "p");
  EXPECT_EQ(x->GetDocument(), other.get());
}

TEST_F(NodesTest, EveryNodeFindsItsDocumentThroughItsOwners) {
  // NewDocument rather than a plain Alloc, because the render data and the view used below exist
  // only in a new document.
  host::DocumentPtr doc = host::NewDocument();
  BaseObject* child = AddObject(doc.get(), "child", AddObject(doc.get(), "parent"));
  BaseTag* tag = child->MakeTag(kParamTag);
  BaseVideoPost* vp = BaseVideoPost::Alloc(kTestVideoPost);
  doc->GetActiveRenderData()->InsertVideoPost(vp);
  BaseShader* sh = BaseShader::Alloc(host::Xgradient);
  doc->InsertShader(sh);
  BaseDraw* view = doc->GetRenderBaseDraw();
  ASSERT_NE(view, nullptr);
  // Tags, video posts, render data, the view and its editor camera each reach the document through
  // their owners, not through a document list of their own.
  for (const GeListNode* n : std::initializer_list<const GeListNode*>{
           doc.get(), child, tag, vp, sh, doc->GetActiveRenderData(), view, view->GetEditorCamera()}) {
    EXPECT_EQ(n->GetDocument(), doc.get());
  }
}

// ---- Links ---------------------------------------------------------------------------

TEST_F(NodesTest, LinksResolveInTheirDocumentAndDieWithTheNode) {
  host::DocumentPtr doc(BaseDocument::Alloc());
  host::DocumentPtr other(BaseDocument::Alloc());
  BaseObject* cam = CameraObject::Alloc();
  doc->InsertObject(cam, nullptr, nullptr);
  // A link is taken from a node that is already in the document.
  const LinkRef link = MakeLink(cam);
  EXPECT_EQ(ResolveLink(link, doc.get()), cam);
  EXPECT_EQ(ResolveLink(link, other.get()), nullptr);
  // With a null document the link resolves any node still alive, whichever document it belongs to,
  // or none.
  EXPECT_EQ(ResolveLink(link, nullptr), cam);
  EXPECT_EQ(ResolveLink(MakeLink(doc.get()), doc.get()), doc.get());
  // A link to null never resolves.
  EXPECT_EQ(ResolveLink(MakeLink(nullptr), nullptr), nullptr);

  BaseContainer bc;
  bc.SetLink(1, cam);
  // The same uid stored as a plain Int32 is not a link, so GetLink on key 2 must answer null; key
  // 3 was never set.
  bc.SetInt32(2, static_cast<Int32>(cam->GetUniqueId()));
  // The third argument filters by type: a camera is not returned when a sphere is asked for.
  EXPECT_EQ(bc.GetLink(1, doc.get(), Ocamera), cam);
  EXPECT_EQ(bc.GetLink(1, doc.get(), host::Osphere), nullptr);
  EXPECT_EQ(bc.GetLink(2, doc.get()), nullptr);
  EXPECT_EQ(bc.GetLink(3, doc.get()), nullptr);

  cam->Remove();
  // Removed from the document, the camera no longer resolves there but still resolves with no
  // document until it is freed.
  EXPECT_EQ(ResolveLink(link, doc.get()), nullptr);
  EXPECT_EQ(ResolveLink(link, nullptr), cam);
  BaseObject::Free(cam);
  EXPECT_EQ(ResolveLink(link, nullptr), nullptr);
  EXPECT_EQ(bc.GetLink(1, nullptr), nullptr);

  // Nodes of a freed document die with it.
  BaseObject* op = AddObject(other.get(), "op");
  const LinkRef tagLink = MakeLink(op->MakeTag(kParamTag));
  ASSERT_NE(ResolveLink(tagLink, other.get()), nullptr);
  // Freeing the document frees its objects and their tags. frees and alive show that the tag's
  // plug-in data was released and deleted, not just unlinked.
  other.reset();
  EXPECT_EQ(ResolveLink(tagLink, nullptr), nullptr);
  EXPECT_EQ(g_log.frees, 1);
  EXPECT_EQ(g_log.alive, 0);
}

TEST_F(NodesTest, UniqueIdsGrow) {
  BaseObject* a = BaseObject::Alloc(host::Onull);
  BaseObject* b = BaseObject::Alloc(host::Onull);
  // Ids start above zero and each new node gets a larger one than the last.
  EXPECT_GT(a->GetUniqueId(), 0);
  EXPECT_GT(b->GetUniqueId(), a->GetUniqueId());
  BaseObject::Free(a);
  BaseObject::Free(b);
}

// ---- Parameters ----------------------------------------------------------------------

struct GetCase {
  const char* name;
  Int32 id;
  // Whether the case first stores 7 under its id. The container keeps these values across cases,
  // so later cases also see the earlier entries.
  bool stored;  // the container holds 7 under id
  bool ok;
  Int32 value;
};

// The hook runs first: kAnswered yields 42 although 7 is stored, and kGetFails fails although 7 is
// stored. Only ids the hook ignores fall back to the container, and an absent id fails.
TEST_F(NodesTest, GetParameterAsksTheHookThenTheContainer) {
  const GetCase cases[] = {
      {"hook answers", kAnswered, true, true, 42},
      {"container answers", 2, true, true, 7},
      {"absent", 3, false, false, 0},
      {"hook fails", kGetFails, true, false, 0},
  };
  BaseTag* tag = BaseTag::Alloc(kParamTag);
  ASSERT_NE(tag, nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.stored) tag->GetDataInstance()->SetInt32(c.id, 7);
    GeData value;
    EXPECT_EQ(tag->GetParameter(DescID(c.id), value, DESCFLAGS_GET::NONE), c.ok);
    if (c.ok) {
      EXPECT_EQ(value.GetInt32(), c.value);
    }
  }
  BaseTag::Free(tag);
}

struct SetCase {
  const char* name;
  Int32 id;
  bool ok;
  bool stored;  // the value lands in the container
  bool posted;  // MSG_DESCRIPTION_POSTSETPARAMETER follows
};

// Each case sets 5. A success bumps the DATA dirty count by exactly one and posts the id once,
// even when the hook kept the value instead of the container. A refused set changes nothing.
TEST_F(NodesTest, SetParameterHonoursTheHookAndPostsTheId) {
  const SetCase cases[] = {
      {"hook keeps it", kTaken, true, false, true},
      {"container keeps it", 11, true, true, true},
      {"hook fails", kSetFails, false, false, false},
  };
  BaseTag* tag = BaseTag::Alloc(kParamTag);
  ASSERT_NE(tag, nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Reset per case so each one checks only its own messages and the value it took.
    g_log.postSet.clear();
    g_log.taken = 0;
    const UInt32 dirty = tag->GetDirty(DIRTYFLAGS::DATA);
    EXPECT_EQ(tag->SetParameter(DescID(c.id), GeData(Int32(5)), DESCFLAGS_SET::USERINTERACTION), c.ok);
    EXPECT_EQ(tag->GetDataInstance()->GetDataPointer(c.id) != nullptr, c.stored);
    EXPECT_EQ(g_log.taken, c.id == kTaken ? 5 : 0);
    EXPECT_EQ(g_log.postSet, c.posted ? std::vector<Int32>{c.id} : std::vector<Int32>{});
    EXPECT_EQ(tag->GetDirty(DIRTYFLAGS::DATA), c.ok ? dirty + 1 : dirty);
  }
  BaseTag::Free(tag);
}

TEST_F(NodesTest, NodesWithoutPluginDataUseTheirContainer) {
  // The protection tag has no registered data, so parameters go straight to its container and it
  // gets no priority entry.
  BaseTag* tag = BaseTag::Alloc(Tprotection);
  ASSERT_NE(tag, nullptr);
  EXPECT_EQ(tag->GetNodeData(), nullptr);
  EXPECT_FALSE(tag->GetDataInstance()->GetDataPointer(HOST_EXPRESSION_PRIORITY));
  EXPECT_TRUE(tag->SetParameter(DescID(kAnswered), GeData(1.5), DESCFLAGS_SET::NONE));
  GeData value;
  EXPECT_TRUE(tag->GetParameter(DescID(kAnswered), value, DESCFLAGS_GET::NONE));
  EXPECT_EQ(value.GetFloat(), 1.5);
  // With no hook to ask, a message is still answered with true.
  EXPECT_TRUE(tag->Message(HOST_MSG_UPDATE));
  BaseTag::Free(tag);
}

TEST_F(NodesTest, DirtyCountersAreSeparate) {
  BaseObject* op = BaseObject::Alloc(host::Onull);
  // Each dirty flag keeps its own count: two DESCRIPTION bumps and one DATA bump read back as 2
  // and 1.
  op->SetDirty(DIRTYFLAGS::DESCRIPTION);
  op->SetDirty(DIRTYFLAGS::DESCRIPTION);
  op->SetDirty(DIRTYFLAGS::DATA);
  EXPECT_EQ(op->GetDirty(DIRTYFLAGS::DESCRIPTION), 2u);
  EXPECT_EQ(op->GetDirty(DIRTYFLAGS::DATA), 1u);
  BaseObject::Free(op);
}

// ---- Plug-in nodes -------------------------------------------------------------------

TEST_F(NodesTest, RegisteredTagGetsItsDataAPriorityAndInit) {
  BaseTag* tag = BaseTag::Alloc(kParamTag);
  ASSERT_NE(tag, nullptr);
  // The node's data is the ParamTag made by the registered allocator, and its Get returns the
  // owning tag.
  ASSERT_NE(dynamic_cast<ParamTag*>(tag->GetNodeData()), nullptr);
  EXPECT_EQ(tag->GetNodeData()->Get(), tag);
  EXPECT_EQ(g_log.inits, 1);
  EXPECT_TRUE(g_log.priorityAtInit);
  // Registered tags receive a priority custom data with mode, priority and camera-dependent
  // entries all at 0.
  const GeData& prio = tag->GetDataInstance()->GetData(HOST_EXPRESSION_PRIORITY);
  auto* pd = static_cast<PriorityData*>(prio.GetCustomDataType(HOST_DTYPE_PRIORITY));
  ASSERT_NE(pd, nullptr);
  for (Int32 entry : {PRIORITYVALUE_MODE, PRIORITYVALUE_PRIORITY, PRIORITYVALUE_CAMERADEPENDENT}) {
    EXPECT_EQ(pd->GetPriorityValue(entry).GetInt32(), 0);
  }
  BaseTag::Free(tag);
  EXPECT_EQ(g_log.frees, 1);
  EXPECT_EQ(g_log.alive, 0);

  BaseVideoPost* vp = BaseVideoPost::Alloc(kTestVideoPost);
  ASSERT_NE(vp, nullptr);
  EXPECT_NE(dynamic_cast<TestVideoPost*>(vp->GetNodeData()), nullptr);
  // The priority entry is given to tags only; a video post made the same way gets none.
  EXPECT_FALSE(vp->GetDataInstance()->GetDataPointer(HOST_EXPRESSION_PRIORITY));
  BaseVideoPost::Free(vp);
}

// Each case must answer null, whether the id is unknown, registered as another kind, given no
// data, or refused by Init, and whether the type is unknown for objects or for shaders.
TEST_F(NodesTest, AllocAnswersNullWhenNoNodeCanBeMade) {
  const struct {
    const char* name;
    std::function<void*()> alloc;
  } cases[] = {
      {"unregistered tag", [] { return BaseTag::Alloc(1990999); }},
      {"command id as tag", [] { return BaseTag::Alloc(kTestCommand); }},
      {"video post id as tag", [] { return BaseTag::Alloc(kTestVideoPost); }},
      {"tag id as video post", [] { return BaseVideoPost::Alloc(kParamTag); }},
      {"allocator gives no data", [] { return BaseTag::Alloc(kNullTag); }},
      {"Init fails", [] { return BaseTag::Alloc(kFailTag); }},
      {"unknown object", [] { return BaseObject::Alloc(Tprotection); }},
      {"unknown shader", [] { return BaseShader::Alloc(host::Osky); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.alloc(), nullptr);
  }
  // The node whose Init failed was freed with its data and no longer exists.
  EXPECT_EQ(g_log.inits, 1);
  EXPECT_EQ(g_log.frees, 1);
  EXPECT_EQ(g_log.alive, 0);
  ASSERT_NE(g_log.failedUid, 0);
  // A link built from the bare uid shows the refused node no longer exists anywhere.
  EXPECT_EQ(ResolveLink(LinkRef{g_log.failedUid}, nullptr), nullptr);
}

TEST_F(NodesTest, ObjectsOfEachHostType) {
  for (Int32 type : {Ocamera, host::Osky, host::Osphere, host::Ocube, host::Oplane, host::Onull}) {
    BaseObject* op = BaseObject::Alloc(type);
    ASSERT_NE(op, nullptr) << type;
    EXPECT_EQ(op->GetType(), type);
    // Only Ocamera yields the CameraObject subclass; the other host types stay plain BaseObjects.
    EXPECT_EQ(dynamic_cast<CameraObject*>(op) != nullptr, type == Ocamera);
    EXPECT_TRUE(op->IsInstanceOf(type));
    BaseObject::Free(op);
  }
}

TEST_F(NodesTest, TagsByTypeAndNumber) {
  BaseObject* op = BaseObject::Alloc(host::Onull);
  // MakeTag with a predecessor inserts after it, giving "p0xp1". GetTag counts only tags of the
  // asked type, from zero, so index 1 of kParamTag is p1 and index 2 is absent.
  BaseTag* first = Named(op->MakeTag(kParamTag), "p0");
  BaseTag* prot = Named(op->MakeTag(Tprotection, first), "x");
  Named(op->MakeTag(kParamTag, prot), "p1");
  EXPECT_EQ(op->MakeTag(1990999), nullptr);
  EXPECT_EQ(Names(op->GetFirstTag()), "p0xp1");
  EXPECT_EQ(op->GetTag(kParamTag, 1)->GetName(), String("p1"));
  EXPECT_EQ(op->GetTag(kParamTag, 2), nullptr);
  EXPECT_EQ(op->GetTag(Tprotection), prot);
  // Killing the first kParamTag frees p0's data; freeing the object then frees p1's. The
  // protection tag has no hooks to count.
  op->KillTag(kParamTag, 0);
  EXPECT_EQ(Names(op->GetFirstTag()), "xp1");
  EXPECT_EQ(g_log.frees, 1);
  BaseObject::Free(op);
  EXPECT_EQ(g_log.frees, 2);
  EXPECT_EQ(g_log.alive, 0);
}

// ---- Registration --------------------------------------------------------------------

TEST_F(NodesTest, RefusedAndDuplicateRegistrationsRecordNothing) {
  const struct {
    const char* name;
    host::PluginKind kind;
    std::function<Bool(Int32)> reg;
  } cases[] = {
      {"video post", host::PluginKind::VideoPost,
       [](Int32 id) { return RegisterVideoPostPlugin(id, "VP", 1, TestVideoPost::Alloc, "VPx", 0, 0); }},
      {"tag", host::PluginKind::Tag,
       [](Int32 id) { return RegisterTagPlugin(id, "Tag", 2, ParamTag::Alloc, "Tx", nullptr, 0); }},
      {"command", host::PluginKind::Command,
       [](Int32 id) { return RegisterCommandPlugin(id, "Cmd", 3, nullptr, "help", new CountedCommand); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared per case so the previous case's 501 does not turn this case's first registration
    // into a duplicate.
    host::ClearRegistry();
    g_commandsDeleted = 0;
    host::RefuseRegistration(500);
    EXPECT_FALSE(c.reg(500));
    EXPECT_EQ(host::FindRegistration(500), nullptr);
    EXPECT_TRUE(host::Registrations().empty());

    ASSERT_TRUE(c.reg(501));
    EXPECT_FALSE(c.reg(501));
    ASSERT_EQ(host::Registrations().size(), 1u);
    const host::Registration* reg = host::FindRegistration(501);
    ASSERT_NE(reg, nullptr);
    EXPECT_EQ(reg->kind, c.kind);
    EXPECT_EQ(reg->command != nullptr, c.kind == host::PluginKind::Command);
    // Commands are stored as an object and other kinds as an allocator, never both.
    EXPECT_EQ(reg->alloc != nullptr, c.kind != host::PluginKind::Command);
    // A command handed over is the host's even when refused.
    if (c.kind == host::PluginKind::Command) {
      EXPECT_EQ(g_commandsDeleted, 2);
      host::ClearRegistry();
      EXPECT_EQ(g_commandsDeleted, 3);
    }
  }
}

TEST_F(NodesTest, RegistrationKeepsNameTextAndIconSize) {
  AutoAlloc<BaseBitmap> icon;
  ASSERT_EQ(icon->Init(32, 24), IMAGERESULT::OK);
  // The registration keeps only the bitmap's size; a command, which is given no icon, records 0 by
  // 0.
  ASSERT_TRUE(RegisterTagPlugin(600, "Named tag", 7, ParamTag::Alloc, "Tnamed", icon, 0));
  ASSERT_TRUE(RegisterCommandPlugin(601, "Named command", 8, nullptr, "Does things", new CountedCommand));
  const host::Registration* tag = host::FindRegistration(600);
  ASSERT_NE(tag, nullptr);
  EXPECT_EQ(tag->name, "Named tag");
  EXPECT_EQ(tag->info, 7);
  EXPECT_EQ(tag->description, "Tnamed");
  EXPECT_EQ(tag->iconWidth, 32);
  EXPECT_EQ(tag->iconHeight, 24);
  const host::Registration* cmd = host::FindRegistration(601);
  ASSERT_NE(cmd, nullptr);
  EXPECT_EQ(cmd->description, "Does things");
  EXPECT_EQ(cmd->iconWidth, 0);
  EXPECT_EQ(cmd->iconHeight, 0);
  EXPECT_STREQ(host::KindName(host::PluginKind::Command), "Command");
}

// ---- Clones --------------------------------------------------------------------------

TEST_F(NodesTest, CloneOfAPluginNodeHasFreshDataAndTheSameContainer) {
  host::DocumentPtr doc(BaseDocument::Alloc());
  BaseObject* op = AddObject(doc.get(), "op");
  // A float, a name and a bit are set so the clone can be checked for each kind of state copied.
  BaseTag* tag = Named(op->MakeTag(kParamTag), "orig");
  tag->GetDataInstance()->SetFloat(5, 1.5);
  tag->SetBit(BIT_VPDISABLED);

  auto* clone = static_cast<BaseTag*>(tag->GetClone(COPYFLAGS::NONE));
  ASSERT_NE(clone, nullptr);
  EXPECT_EQ(clone->GetType(), kParamTag);
  ASSERT_NE(dynamic_cast<ParamTag*>(clone->GetNodeData()), nullptr);
  // The clone gets its own data object from the allocator, pointing back at the clone, and Init
  // runs again, so inits reaches 2.
  EXPECT_NE(clone->GetNodeData(), tag->GetNodeData());
  EXPECT_EQ(clone->GetNodeData()->Get(), clone);
  EXPECT_EQ(g_log.inits, 2);
  EXPECT_EQ(*clone->GetDataInstance(), *tag->GetDataInstance());
  EXPECT_EQ(clone->GetName(), String("orig"));
  EXPECT_TRUE(clone->GetBit(BIT_VPDISABLED));
  // The clone gets a new uid and is attached to no object and no document, though the original is
  // in one.
  EXPECT_NE(clone->GetUniqueId(), tag->GetUniqueId());
  EXPECT_EQ(clone->GetObject(), nullptr);
  EXPECT_EQ(clone->GetDocument(), nullptr);

  // The containers are separate copies: changing the clone's float leaves the original at 1.5.
  clone->GetDataInstance()->SetFloat(5, 2.5);
  EXPECT_EQ(tag->GetDataInstance()->GetFloat(5), 1.5);
  BaseTag::Free(clone);
  // Only the clone's data is freed here; the original tag goes later with the document.
  EXPECT_EQ(g_log.frees, 1);
}

TEST_F(NodesTest, CloneOfHostNodesKeepsTypeClassAndPlacement) {
  const struct {
    const char* name;
    std::function<BaseList2D*()> make;
    std::function<bool(BaseList2D*)> sameClass;
  } cases[] = {
      {"camera",
       [] {
         CameraObject* cam = CameraObject::Alloc();
         cam->SetFocus(50.0);
         cam->SetAbsPos(Vector(1, 2, 3));
         cam->SetAbsRot(Vector(0.5, 0.25, 0));
         return cam;
       },
       [](BaseList2D* n) { return dynamic_cast<CameraObject*>(n) != nullptr; }},
      {"sphere", [] { return BaseObject::Alloc(host::Osphere); },
       [](BaseList2D* n) { return dynamic_cast<BaseObject*>(n) != nullptr; }},
      {"gradient", [] { return BaseShader::Alloc(host::Xgradient); },
       [](BaseList2D* n) { return dynamic_cast<BaseShader*>(n) != nullptr; }},
      {"render data", [] { return RenderData::Alloc(); },
       [](BaseList2D* n) { return dynamic_cast<RenderData*>(n) != nullptr; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BaseList2D* node = c.make();
    node->GetDataInstance()->SetString(9, "kept");
    auto* clone = static_cast<BaseList2D*>(node->GetClone(COPYFLAGS::NONE));
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(clone->GetType(), node->GetType());
    EXPECT_TRUE(c.sameClass(clone));
    EXPECT_EQ(*clone->GetDataInstance(), *node->GetDataInstance());
    if (auto op = dynamic_cast<BaseObject*>(node)) {
      EXPECT_EQ(static_cast<BaseObject*>(clone)->GetMl(), op->GetMl());
      EXPECT_EQ(static_cast<BaseObject*>(clone)->GetAbsRot(), op->GetAbsRot());
    }
    BaseList2D::Free(clone);
    BaseList2D::Free(node);
  }
  host::DocumentPtr doc(BaseDocument::Alloc());
  // A document cannot be cloned this way and answers null.
  EXPECT_EQ(doc->GetClone(COPYFLAGS::NONE), nullptr);
}

// ---- Matrices ------------------------------------------------------------------------

void ExpectNear(const Vector& a, const Vector& b, double eps = 1e-9) {
  // Compares componentwise with an absolute tolerance, so rounding in the rotations does not fail
  // exact checks.
  EXPECT_NEAR(a.x, b.x, eps);
  EXPECT_NEAR(a.y, b.y, eps);
  EXPECT_NEAR(a.z, b.z, eps);
}
void ExpectNear(const Matrix& a, const Matrix& b, double eps = 1e-9) {
  ExpectNear(a.off, b.off, eps);
  ExpectNear(a.sqmat.v1, b.sqmat.v1, eps);
  ExpectNear(a.sqmat.v2, b.sqmat.v2, eps);
  ExpectNear(a.sqmat.v3, b.sqmat.v3, eps);
}

TEST(Math, RotAxisToMatrixTurnsLikeTheAxisRotations) {
  const struct {
    Vector axis;
    Matrix (*rot)(Float);
  } axes[] = {{{1, 0, 0}, MatrixRotX}, {{0, 1, 0}, MatrixRotY}, {{0, 0, 1}, MatrixRotZ}};
  for (const auto& a : axes) {
    for (Float w : {0.3, -1.2, PI05, 2.5}) {
      // Scaling the axis by 4 must not change the result; only its direction matters.
      ExpectNear(RotAxisToMatrix(a.axis, w), a.rot(w));
      ExpectNear(RotAxisToMatrix(a.axis * 4.0, w), a.rot(w));
    }
  }
  // An oblique axis stays fixed and a half turn about it swaps the axes it bisects.
  const Vector k(1, 1, 0);
  // The axis (1,1,0) maps to itself, and a half turn about it sends x to y.
  ExpectNear(RotAxisToMatrix(k, 0.7) * k, k);
  ExpectNear(RotAxisToMatrix(k, PI) * Vector(1, 0, 0), Vector(0, 1, 0));
  // A zero axis or a zero angle gives the identity matrix.
  EXPECT_EQ(RotAxisToMatrix(Vector(), 1.0), Matrix());
  EXPECT_EQ(RotAxisToMatrix(Vector(0, 1, 0), 0.0), Matrix());
}

TEST(Math, HeadingAndPitchTurnTheForwardAxis) {
  // Positive heading turns the forward +z axis to +x, and pitch of ±PI05 turns it to ±y.
  ExpectNear(HPBToMatrix(Vector(PI05, 0, 0)) * Vector(0, 0, 1), Vector(1, 0, 0));
  ExpectNear(HPBToMatrix(Vector(0, PI05, 0)) * Vector(0, 0, 1), Vector(0, 1, 0));
  ExpectNear(HPBToMatrix(Vector(0, -PI05, 0)) * Vector(0, 0, 1), Vector(0, -1, 0));
  // Bank turns about the forward axis and leaves it alone.
  ExpectNear(HPBToMatrix(Vector(0, 0, 0.8)) * Vector(0, 0, 1), Vector(0, 0, 1));
  // The composite order is heading about y, negated, then pitch about x, then bank about z.
  ExpectNear(HPBToMatrix(Vector(0.3, 0.2, 0.1)), MatrixRotY(-0.3) * MatrixRotX(0.2) * MatrixRotZ(0.1));
}

TEST(Math, MatrixToHPBInvertsHPBToMatrix) {
  for (const Vector hpb : {Vector(0.3, 0.2, 0.1), Vector(-2.5, 1.2, -3.0), Vector(3.0, -1.4, 1.0), Vector()}) {
    // Round trip through the matrix returns the same angles for these non-degenerate cases,
    // including the zero vector.
    ExpectNear(host::MatrixToHPB(HPBToMatrix(hpb)), hpb);
    // Scaled axes give the same angles.
    Matrix m = HPBToMatrix(hpb);
    // Scaling two axes shows that MatrixToHPB reads directions only, not lengths.
    m.sqmat.v1 *= 2.0;
    m.sqmat.v3 *= 0.5;
    ExpectNear(host::MatrixToHPB(m), hpb);
  }
  // Straight up, heading and bank share an axis: the angles differ, the rotation is the same.
  for (const Vector hpb : {Vector(0.4, PI05, 0.3), Vector(-1.0, -PI05, 0.5)}) {
    // Here only the rebuilt matrices can be compared, because several angle triples describe the
    // same rotation.
    ExpectNear(HPBToMatrix(host::MatrixToHPB(HPBToMatrix(hpb))), HPBToMatrix(hpb));
  }
}

TEST_F(NodesTest, GlobalMatricesComposeParents) {
  host::DocumentPtr doc(BaseDocument::Alloc());
  BaseObject* parent = AddObject(doc.get(), "parent");
  BaseObject* child = AddObject(doc.get(), "child", parent);
  BaseObject* grandchild = AddObject(doc.get(), "grandchild", child);
  parent->SetAbsPos(Vector(10, 0, 0));
  parent->SetAbsRot(Vector(PI05, 0, 0));
  child->SetAbsPos(Vector(0, 0, 5));
  grandchild->SetAbsPos(Vector(0, 2, 1));
  // Worked numbers: the parent's heading PI05 turns local +z to world +x. Child (0,0,5) lands at
  // 10+5 = (15,0,0). Grandchild (0,2,1), seen in the parent as (0,2,6), lands at (10+6, 2, 0) =
  // (16,2,0).
  ExpectNear(child->GetMg().off, Vector(15, 0, 0));
  ExpectNear(child->GetMg().sqmat.v3, Vector(1, 0, 0));
  ExpectNear(grandchild->GetMg().off, Vector(16, 2, 0));
  ExpectNear(grandchild->GetMg(), parent->GetMl() * child->GetMl() * grandchild->GetMl());

  // SetMg places the object in world space whatever its parent.
  const Matrix target = MatrixMove(Vector(-3, 4, 7)) * HPBToMatrix(Vector(0.2, -0.4, 0.6));
  // SetMg works out the local matrix under the parents, so the grandchild's local heading becomes
  // 0.2 minus the parent's PI05. The parents themselves do not move.
  grandchild->SetMg(target);
  ExpectNear(grandchild->GetMg(), target);
  ExpectNear(grandchild->GetAbsRot(), Vector(0.2 - PI05, -0.4, 0.6));
  ExpectNear(child->GetMg().off, Vector(15, 0, 0));
}

TEST_F(NodesTest, RotationKeepsThePositionAndMatchesTheMatrix) {
  BaseObject* op = BaseObject::Alloc(host::Onull);
  op->SetAbsPos(Vector(1, 2, 3));
  op->SetAbsRot(Vector(0.1, 0.2, 0.3));
  // Position and rotation read back exactly as set, and the local matrix's axes equal HPBToMatrix
  // of the angles.
  EXPECT_EQ(op->GetAbsPos(), Vector(1, 2, 3));
  EXPECT_EQ(op->GetAbsRot(), Vector(0.1, 0.2, 0.3));
  EXPECT_EQ(op->GetMl().sqmat, HPBToMatrix(Vector(0.1, 0.2, 0.3)).sqmat);
  // SetMl goes the other way, splitting the matrix back into position and angles.
  op->SetMl(MatrixMove(Vector(4, 5, 6)) * HPBToMatrix(Vector(-0.5, 0.4, 0.0)));
  ExpectNear(op->GetAbsRot(), Vector(-0.5, 0.4, 0.0));
  ExpectNear(op->GetAbsPos(), Vector(4, 5, 6));
  BaseObject::Free(op);
}

// ---- Documents and views -------------------------------------------------------------

TEST_F(NodesTest, NewDocumentHasRenderSettingsAndIsActive) {
  host::DocumentPtr doc = host::NewDocument();
  // NewDocument makes the document active. It holds one render data with 640 by 480 stored as
  // Float, 30 fps, alpha on, and a stereo entry that is present but off.
  EXPECT_EQ(GetActiveDocument(), doc.get());
  RenderData* rd = doc->GetActiveRenderData();
  ASSERT_NE(rd, nullptr);
  EXPECT_EQ(rd, doc->GetFirstRenderData());
  EXPECT_EQ(rd->GetNext(), nullptr);
  const BaseContainer& bc = *rd->GetDataInstance();
  EXPECT_EQ(bc.GetData(HOST_RENDER_WIDTH).GetType(), DA_REAL);
  EXPECT_EQ(bc.GetFloat(HOST_RENDER_WIDTH), 640.0);
  EXPECT_EQ(bc.GetFloat(HOST_RENDER_HEIGHT), 480.0);
  EXPECT_EQ(bc.GetFloat(HOST_RENDER_FRAMERATE), 30.0);
  EXPECT_TRUE(bc.GetBool(HOST_RENDER_ALPHA));
  ASSERT_NE(bc.GetDataPointer(HOST_RENDER_STEREO), nullptr);
  EXPECT_FALSE(bc.GetBool(HOST_RENDER_STEREO));

  // A plain document is neither active nor has render settings; freeing the active one clears it.
  host::DocumentPtr plain(BaseDocument::Alloc());
  EXPECT_EQ(plain->GetFirstRenderData(), nullptr);
  EXPECT_EQ(plain->GetActiveRenderData(), nullptr);
  EXPECT_EQ(GetActiveDocument(), doc.get());
  // Freeing the active document leaves no active document.
  doc.reset();
  EXPECT_EQ(GetActiveDocument(), nullptr);
}

TEST_F(NodesTest, FirstInsertedRenderDataBecomesActive) {
  host::DocumentPtr doc(BaseDocument::Alloc());
  RenderData* first = RenderData::Alloc();
  RenderData* second = RenderData::Alloc();
  // The first render data inserted becomes active while none is active; the second one does not
  // replace it.
  doc->InsertRenderData(first);
  doc->InsertRenderData(second, first);
  EXPECT_EQ(doc->GetActiveRenderData(), first);
  doc->SetActiveRenderData(second);
  EXPECT_EQ(doc->GetActiveRenderData(), second);
  // Freeing the active render data leaves none active, and the next one inserted, third, takes
  // over.
  RenderData::Free(second);
  EXPECT_EQ(doc->GetActiveRenderData(), nullptr);
  RenderData* third = RenderData::Alloc();
  doc->InsertRenderData(third, first);
  EXPECT_EQ(doc->GetActiveRenderData(), third);
}

TEST_F(NodesTest, ViewUsesTheLinkedCameraOrItsOwn) {
  host::DocumentPtr doc = host::NewDocument();
  // A new document's active view is also its render view. Its editor camera sits at the identity
  // matrix and serves whenever no scene camera link resolves.
  BaseDraw* bd = doc->GetActiveBaseDraw();
  ASSERT_NE(bd, nullptr);
  EXPECT_EQ(bd, doc->GetRenderBaseDraw());
  BaseObject* editor = bd->GetEditorCamera();
  ASSERT_NE(dynamic_cast<CameraObject*>(editor), nullptr);
  EXPECT_EQ(editor->GetMg(), Matrix());
  EXPECT_FALSE(bd->HasCameraLink());
  EXPECT_EQ(bd->GetSceneCamera(doc.get()), editor);

  BaseObject* cam = CameraObject::Alloc();
  doc->InsertObject(cam, nullptr, nullptr);
  bd->SetSceneCamera(cam);
  EXPECT_TRUE(bd->HasCameraLink());
  EXPECT_EQ(bd->GetSceneCamera(doc.get()), cam);

  // Removing the linked camera makes the link stop counting without clearing it; reinserting the
  // camera brings the link back. Only SetSceneCamera(nullptr) drops it.
  cam->Remove();
  EXPECT_FALSE(bd->HasCameraLink());
  EXPECT_EQ(bd->GetSceneCamera(doc.get()), editor);
  doc->InsertObject(cam, nullptr, nullptr);
  EXPECT_TRUE(bd->HasCameraLink());
  bd->SetSceneCamera(nullptr);
  EXPECT_FALSE(bd->HasCameraLink());
  EXPECT_EQ(bd->GetSceneCamera(doc.get()), editor);
}

TEST_F(NodesTest, EvaluationRunsPluginTagsInPreOrder) {
  host::DocumentPtr doc(BaseDocument::Alloc());
  // AddObject puts each new object first among its siblings, so the tree is A(B(D), C) followed by
  // E.
  BaseObject* a = AddObject(doc.get(), "A");
  BaseObject* e = Named(BaseObject::Alloc(host::Onull), "E");
  doc->InsertObject(e, nullptr, a);
  BaseObject* c = AddObject(doc.get(), "C", a);
  BaseObject* b = AddObject(doc.get(), "B", a);
  BaseObject* d = AddObject(doc.get(), "D", b);
  BaseTag* a1 = Named(a->MakeTag(kParamTag), "a1");
  // The protection tag between a1 and a2 has no ParamTag data and leaves no entry.
  Named(a->MakeTag(Tprotection, a1), "skipped");
  Named(a->MakeTag(kParamTag, a->GetTag(Tprotection)), "a2");
  Named(b->MakeTag(kParamTag), "b1");
  Named(c->MakeTag(kParamTag), "c1");
  Named(d->MakeTag(kParamTag), "d1");
  Named(e->MakeTag(kParamTag), "e1");
  // A walk in pre-order runs each object's tags in list order, then its children, then its next
  // sibling, giving a1 a2 b1 d1 c1 e1.
  host::EvaluateDocument(doc.get());
  EXPECT_EQ(g_log.executed, (std::vector<std::string>{"a1", "a2", "b1", "d1", "c1", "e1"}));
}

// ---- Shaders -------------------------------------------------------------------------

using host_test::TempDir;

Vector SampleAt(BaseShader* sh, Float u, Float v) {
  ChannelData cd;
  // Only the point is filled in; u and v go into its x and y.
  cd.p = Vector(u, v, 0);
  return sh->Sample(&cd);
}

TEST(Shaders, SampleColourAndGradient) {
  const struct {
    const char* name;
    Int32 type;
    Float v;
    Vector expected;
  } cases[] = {
      {"colour", host::Xcolor, 0.7, Vector(1, 0.5, 0.25)},
      {"gradient top", host::Xgradient, 0.0, Vector(1, 0, 0)},
      {"gradient quarter", host::Xgradient, 0.25, Vector(0.75, 0, 0.25)},
      {"gradient bottom", host::Xgradient, 1.0, Vector(0, 0, 1)},
      {"gradient below", host::Xgradient, 1.5, Vector(0, 0, 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BaseShader* sh = BaseShader::Alloc(c.type);
    ASSERT_NE(sh, nullptr);
    // All three keys are set on every shader; each type reads only its own. The colour ignores v,
    // and the gradient runs from top at v 0 to bottom at v 1.
    sh->GetDataInstance()->SetVector(host::SHADER_COLOR, Vector(1, 0.5, 0.25));
    sh->GetDataInstance()->SetVector(host::GRADIENT_TOP, Vector(1, 0, 0));
    sh->GetDataInstance()->SetVector(host::GRADIENT_BOTTOM, Vector(0, 0, 1));
    // Before InitRender and after FreeRender, sampling gives the zero vector.
    EXPECT_EQ(SampleAt(sh, 0.3, c.v), Vector());
    ASSERT_EQ(sh->InitRender(InitRenderStruct()), INITRENDERRESULT::OK);
    // Worked number: at v 0.25 the gradient gives 0.75 of red plus 0.25 of blue = (0.75,0,0.25).
    // At v 1.5 it is held at the bottom colour.
    ExpectNear(SampleAt(sh, 0.3, c.v), c.expected);
    sh->FreeRender();
    EXPECT_EQ(SampleAt(sh, 0.3, c.v), Vector());
    BaseShader::Free(sh);
  }
}

TEST(Shaders, BitmapSamplesBilinearAndWraps) {
  TempDir dir;
  host::FloatImage img;
  img.width = 2;
  img.height = 1;
  // A 2 by 1 image, four floats per pixel: red on the left and blue on the right.
  img.rgba = {1, 0, 0, 1, 0, 0, 1, 1};
  std::string error;
  ASSERT_TRUE(host::WriteImage((dir.Path() / "two.tif").string(), img, error)) << error;

  host::DocumentPtr doc(BaseDocument::Alloc());
  // The relative file name resolves against the document path, so the shader must be in the
  // document and InitRenderStruct must carry it.
  doc->SetDocumentPath(Filename(dir.Path().string()));
  BaseShader* sh = BaseShader::Alloc(host::Xbitmap);
  doc->InsertShader(sh);
  // A relative file is found next to the document.
  sh->GetDataInstance()->SetFilename(host::SHADER_FILE, Filename("two.tif"));
  ASSERT_EQ(sh->InitRender(InitRenderStruct(doc.get())), INITRENDERRESULT::OK);
  const struct {
    Float u;
    Vector expected;
  } cases[] = {
      {0.25, {1, 0, 0}}, {0.75, {0, 0, 1}}, {0.5, {0.5, 0, 0.5}},
      {0.0, {0.5, 0, 0.5}}, {1.25, {1, 0, 0}}, {-0.25, {0, 0, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.u);
    ExpectNear(SampleAt(sh, c.u, 0.5), c.expected, 1e-6);
  }
  sh->FreeRender();
}

TEST(Shaders, PreparationFailures) {
  BaseShader* fail = BaseShader::Alloc(host::Xfail);
  // A failed preparation reports UNKNOWNERROR and leaves sampling at the zero vector.
  EXPECT_EQ(fail->InitRender(InitRenderStruct()), INITRENDERRESULT::UNKNOWNERROR);
  EXPECT_EQ(SampleAt(fail, 0.5, 0.5), Vector());
  BaseShader::Free(fail);

  // An empty file name and a file that cannot be found both report ASSETMISSING.
  for (const char* file : {"", "/nonexistent/orbelo/missing.png"}) {
    SCOPED_TRACE(file);
    BaseShader* sh = BaseShader::Alloc(host::Xbitmap);
    sh->GetDataInstance()->SetFilename(host::SHADER_FILE, Filename(file));
    EXPECT_EQ(sh->InitRender(InitRenderStruct()), INITRENDERRESULT::ASSETMISSING);
    EXPECT_EQ(SampleAt(sh, 0.5, 0.5), Vector());
    BaseShader::Free(sh);
  }
}

}  // namespace

// A Float read as an Int32 rounds toward zero and saturates; NaN reads as 0. Frame numbers
// of such times do the same.
TEST(GeDataConversion, FloatsBecomeInt32WithoutOverflow) {
  struct Case {
    Float value;
    Int32 expected;
  };
  const Case cases[] = {
      {-3.7, -3},
      {2147483647.0, INT32_MAX},
      {2147483648.0, INT32_MAX},
      {1e10, INT32_MAX},
      {-1e10, INT32_MIN},
      {-2147483648.0, INT32_MIN},
      {std::numeric_limits<Float>::infinity(), INT32_MAX},
      {-std::numeric_limits<Float>::infinity(), INT32_MIN},
      {std::numeric_limits<Float>::quiet_NaN(), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // The same conversion is checked on a bare GeData, on a container entry and as a frame number.
    EXPECT_EQ(GeData(c.value).GetInt32(), c.expected);
    BaseContainer bc;
    bc.SetFloat(1, c.value);
    EXPECT_EQ(bc.GetInt32(1), c.expected);
    // The frame number of -3.7 is expected to be -4, one lower than the Int32 read gives. Every
    // other case expects the same number in all three reads.
    EXPECT_EQ(BaseTime(c.value, 1.0).GetFrame(1.0), c.expected == -3 ? -4 : c.expected);
  }
}
