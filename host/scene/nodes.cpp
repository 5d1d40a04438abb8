// The node graph: atoms, list nodes, objects, tags, render settings, video posts, documents
// and views, links between them and the active document.
#include <atomic>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "attributes.h"
#include "host.h"
#include "node_access.h"
#include "undo.h"

namespace {

// Every live node by its uid, so links can be resolved and die with their node. Nodes held
// outside any list also record their holder here.
struct LiveNode {
  // The live node for this uid.
  BaseList2D* node = nullptr;
  // Set only for nodes held outside any list, such as a view or a view's camera.
  GeListNode* holder = nullptr;
};
// Lookups take a shared lock, while registration, removal and holder changes take it exclusively.
struct NodeRegistry {
  std::shared_mutex mutex;
  std::unordered_map<Int64, LiveNode> nodes;
  // Starts at 1, so uid 0 can mean "no link" in MakeLink and ResolveLink.
  Int64 nextUid = 1;
};
// Never destroyed: nodes may outlive static destruction order.
NodeRegistry& Nodes() {
  static auto* registry = new NodeRegistry;
  return *registry;
}

// Cleared by a document's destructor only if that document is still the active one.
std::atomic<BaseDocument*> g_activeDocument{nullptr};

bool IsDocument(const GeListNode* n) { return n->GetType() == host::Tbasedocument; }

// Inverse of an affine matrix; the axes are inverted exactly (they may be scaled or sheared).
Matrix Inverse(const Matrix& m) {
  const Vector& a = m.sqmat.v1;
  const Vector& b = m.sqmat.v2;
  const Vector& c = m.sqmat.v3;
  const Float det = Dot(a, Cross(b, c));
  if (det == 0.0) return Matrix();
  // Rows of the inverse are the cross products of the columns, over the determinant.
  const Vector r1 = Cross(b, c) / det;
  const Vector r2 = Cross(c, a) / det;
  const Vector r3 = Cross(a, b) / det;
  Matrix inv({}, {r1.x, r2.x, r3.x}, {r1.y, r2.y, r3.y}, {r1.z, r2.z, r3.z});
  // With that scale and off=(4,0,0), the inverse offset is -(2,0,0).
  inv.off = -(inv.sqmat * m.off);
  return inv;
}

// A node made from a registration of that kind: its plug-in data attached, the container
// pre-filled, initialised. Null when the id is not registered for that kind or Init fails.
template <class T>
T* NewPluginNode(Int32 type, host::PluginKind kind) {
  const host::Registration* reg = host::FindRegistration(type);
  // The id must be registered for the same kind and have an allocator. Otherwise no node is built.
  if (!reg || reg->kind != kind || !reg->alloc) return nullptr;
  std::unique_ptr<NodeData> data(reg->alloc());
  if (!data) return nullptr;
  T* node = NodeAccess::New<T>(type);
  NodeAccess::Attach(node, data.release());
  if (kind == host::PluginKind::Tag) {
    // Tags get a default priority before Init, so Init can read or change it.
    node->GetDataInstance()->SetData(HOST_EXPRESSION_PRIORITY, GeData(PriorityData()));
  }
  if (!node->GetNodeData()->Init(node)) {
    BaseList2D* doomed = node;
    // Free runs ReleaseTree, so the plug-in's Free hook is called even though its Init failed.
    BaseList2D::Free(doomed);
    return nullptr;
  }
  return node;
}

template <class T>
void FreeTyped(T*& node) {
  // BaseList2D::Free nulls only this local copy, so the typed pointer is cleared by hand.
  BaseList2D* p = node;
  BaseList2D::Free(p);
  node = nullptr;
}

}  // namespace

// ---- NodeAccess ------------------------------------------------------------------------

std::unique_ptr<GeListNode>* NodeAccess::OwnerSlot(GeListNode* n) {
  // pred_ is checked first: later siblings also carry up_ and head_, and only a first node is
  // owned by its parent's or head's slot.
  if (n->pred_) return &n->pred_->next_;
  if (n->up_) return &n->up_->down_;
  if (n->head_) return &n->head_->first;
  return nullptr;
}

void NodeAccess::LinkFirst(GeListNode* n, std::unique_ptr<GeListNode>& slot, GeListNode* up, ListHead* head) {
  // n must be in no list. It takes over the slot's old occupant as its next sibling.
  n->next_ = std::move(slot);
  if (n->next_) n->next_->pred_ = n;
  n->pred_ = nullptr;
  n->up_ = up;
  n->head_ = head;
  slot.reset(n);
}

void NodeAccess::LinkAfter(GeListNode* n, GeListNode* pred) {
  // The new sibling shares pred's parent and list head.
  n->up_ = pred->up_;
  n->head_ = pred->head_;
  n->pred_ = pred;
  n->next_ = std::move(pred->next_);
  if (n->next_) n->next_->pred_ = n;
  pred->next_.reset(n);
}

bool NodeAccess::Within(const GeListNode* ancestor, const GeListNode* n) {
  // Walks up_ only, not across list heads or holders. Insert methods use it to refuse moving a
  // node under itself or its own descendant.
  for (; n; n = n->up_) {
    if (n == ancestor) return true;
  }
  return false;
}

void NodeAccess::InsertFirst(ListHead& head, GeListNode* n) {
  n->Remove();
  LinkFirst(n, head.first, nullptr, &head);
}

void NodeAccess::InsertAfterOrFirst(ListHead& head, GeListNode* n, GeListNode* pred) {
  // head_ is set only on nodes at a list's top level, so a pred that is a child, sits in another
  // list or is n itself falls back to InsertFirst.
  if (pred && pred != n && pred->head_ == &head) {
    n->InsertAfter(pred);
  } else {
    InsertFirst(head, n);
  }
}

void NodeAccess::ReleaseData(GeListNode* n) {
  if (!n->data_) return;
  // The hook runs before the data is dropped, so it can still use it.
  n->data_->Free(n);
  n->data_.reset();
}

void NodeAccess::ReleaseTree(GeListNode* n) {
  // Children, then tags, then video posts are released before the node itself, so each Free hook
  // runs while everything above it is still linked.
  for (GeListNode* child = n->down_.get(); child; child = child->next_.get()) ReleaseTree(child);
  if (auto op = dynamic_cast<BaseObject*>(n)) {
    for (GeListNode* tag = op->tags_->first.get(); tag; tag = tag->next_.get()) ReleaseTree(tag);
  }
  if (auto rd = dynamic_cast<RenderData*>(n)) {
    for (GeListNode* vp = rd->videoPosts_->first.get(); vp; vp = vp->next_.get()) ReleaseTree(vp);
  }
  ReleaseData(n);
}

void NodeAccess::ClearList(ListHead& head) {
  for (GeListNode* n = head.first.get(); n; n = n->next_.get()) ReleaseTree(n);
  // Resetting the head deletes the first node, and its destructor deletes the siblings after it.
  head.first.reset();
}

void NodeAccess::SetHolder(const BaseList2D* node, GeListNode* holder) {
  auto& reg = Nodes();
  std::unique_lock lock(reg.mutex);
  reg.nodes[node->uid_].holder = holder;
}

GeListNode* NodeAccess::Holder(const GeListNode* node) {
  auto bl = dynamic_cast<const BaseList2D*>(node);
  // Only BaseList2D nodes have a uid, so other nodes have no holder.
  if (!bl) return nullptr;
  auto& reg = Nodes();
  std::shared_lock lock(reg.mutex);
  const auto it = reg.nodes.find(bl->uid_);
  return it == reg.nodes.end() ? nullptr : it->second.holder;
}

void NodeAccess::CopyNode(const BaseList2D& src, BaseList2D& dst) {
  // Plug-in data, tags, children and video posts are not copied.
  dst.bc_ = src.bc_;
  dst.name_ = src.name_;
  dst.bits_ = src.bits_;
  auto so = dynamic_cast<const BaseObject*>(&src);
  auto d = dynamic_cast<BaseObject*>(&dst);
  if (so && d) {
    d->ml_ = so->ml_;
    d->rot_ = so->rot_;
    d->renderMode_ = so->renderMode_;
    d->editorMode_ = so->editorMode_;
  }
}

// ---- Links -----------------------------------------------------------------------------

BaseList2D* ResolveLink(const LinkRef& link, const BaseDocument* doc) {
  // Uid 0 is the null link.
  if (link.uid == 0) return nullptr;
  BaseList2D* node = nullptr;
  {
    auto& reg = Nodes();
    std::shared_lock lock(reg.mutex);
    const auto it = reg.nodes.find(link.uid);
    if (it == reg.nodes.end()) return nullptr;
    node = it->second.node;
  }
  // With doc given, a node in another document, or in none, counts as unresolved. A null doc
  // accepts any node.
  if (doc && node->GetDocument() != doc) return nullptr;
  return node;
}

LinkRef MakeLink(const BaseList2D* node) { return LinkRef{node ? node->GetUniqueId() : 0}; }

BaseList2D* BaseContainer::GetLink(Int32 id, const BaseDocument* doc, Int32 instanceOf) const {
  const GeData* d = Find(id);
  // Only alias-link values resolve. An instanceOf of 0 accepts any type.
  if (!d || d->GetType() != DA_ALIASLINK) return nullptr;
  BaseList2D* node = ResolveLink(d->GetLink(), doc);
  if (node && instanceOf != 0 && !node->IsInstanceOf(instanceOf)) return nullptr;
  return node;
}

// ---- C4DAtom ---------------------------------------------------------------------------

C4DAtom::~C4DAtom() = default;

Bool C4DAtom::IsInstanceOf(Int32 id) const { return type_ == id; }

Bool C4DAtom::Message(Int32 type, void* data) {
  auto node = dynamic_cast<GeListNode*>(this);
  NodeData* nd = node ? node->GetNodeData() : nullptr;
  // Nodes without plug-in data record the message and report success.
  if (nd) return nd->Message(node, type, data);
  host::RecordNodeMessage(*this, type, data != nullptr);
  return true;
}

Bool C4DAtom::GetParameter(const DescID& id, GeData& t, DESCFLAGS_GET flags) {
  auto node = dynamic_cast<BaseList2D*>(this);
  if (!node) return false;
  if (NodeData* nd = node->GetNodeData()) {
    // The hook reports that it answered by adding PARAM_GET.
    auto f = DESCFLAGS_GET(Int32(flags) & ~Int32(DESCFLAGS_GET::PARAM_GET));
    // A false answer from the hook fails the whole get.
    if (!nd->GetDParameter(node, id, t, f)) return false;
    if (f & DESCFLAGS_GET::PARAM_GET) return true;
  }
  // Otherwise the node's container answers, looked up by id.id.
  const GeData* value = node->GetDataInstance()->GetDataPointer(id.id);
  if (!value) return false;
  t = *value;
  return true;
}

Bool C4DAtom::SetParameter(const DescID& id, const GeData& t, DESCFLAGS_SET flags) {
  auto node = dynamic_cast<BaseList2D*>(this);
  if (!node) return false;
  // PARAM_SET is cleared so the hook can report that it stored the value itself. Without it, the
  // container stores the value.
  auto f = DESCFLAGS_SET(Int32(flags) & ~Int32(DESCFLAGS_SET::PARAM_SET));
  NodeData* nd = node->GetNodeData();
  if (nd && !nd->SetDParameter(node, id, t, f)) return false;
  if (!(f & DESCFLAGS_SET::PARAM_SET)) node->GetDataInstance()->SetData(id.id, t);
  // Counted as a data change whether the hook or the container stored it.
  node->SetDirty(DIRTYFLAGS::DATA);
  // The host's own notice goes to the node's hook only: it is no message a plug-in sent.
  DescriptionPostSetValue post{&id};
  if (nd) nd->Message(node, MSG_DESCRIPTION_POSTSETPARAMETER, &post);
  return true;
}

C4DAtom* C4DAtom::GetClone(COPYFLAGS) {
  auto src = dynamic_cast<BaseList2D*>(this);
  if (!src) return nullptr;
  BaseList2D* clone = nullptr;
  // The camera is tested before BaseObject because it derives from it. A type with no branch, or a
  // plug-in that fails to allocate, gives a null clone.
  if (dynamic_cast<CameraObject*>(this)) {
    clone = CameraObject::Alloc();
  } else if (dynamic_cast<BaseObject*>(this)) {
    clone = BaseObject::Alloc(type_);
  } else if (dynamic_cast<BaseTag*>(this)) {
    clone = BaseTag::Alloc(type_);
  } else if (dynamic_cast<BaseVideoPost*>(this)) {
    clone = BaseVideoPost::Alloc(type_);
  } else if (dynamic_cast<RenderData*>(this)) {
    clone = RenderData::Alloc();
  } else if (dynamic_cast<BaseShader*>(this)) {
    clone = BaseShader::Alloc(type_);
  }
  // The clone gets fresh plug-in data from its Alloc. Only the node's own state is copied.
  if (clone) NodeAccess::CopyNode(*src, *clone);
  return clone;
}

// ---- GeListNode ------------------------------------------------------------------------

GeListNode::~GeListNode() {
  // Siblings go one after the other rather than recursively, so long lists cannot exhaust
  // the stack.
  while (next_) {
    std::unique_ptr<GeListNode> n = std::move(next_);
    next_ = std::move(n->next_);
  }
}

GeListNode* GeListNode::GetDownLast() const {
  GeListNode* n = down_.get();
  while (n && n->next_) n = n->next_.get();
  return n;
}

void GeListNode::InsertUnder(GeListNode* parent) {
  // Refuses a null parent and any parent that lies within this node, which would make a cycle. The
  // node becomes the first child.
  if (!parent || NodeAccess::Within(this, parent)) return;
  Remove();
  NodeAccess::LinkFirst(this, parent->down_, parent, nullptr);
}

void GeListNode::InsertUnderLast(GeListNode* parent) {
  if (!parent || NodeAccess::Within(this, parent)) return;
  Remove();
  // Appends after the current last child, or becomes the only child.
  if (GeListNode* last = parent->GetDownLast()) {
    NodeAccess::LinkAfter(this, last);
  } else {
    NodeAccess::LinkFirst(this, parent->down_, parent, nullptr);
  }
}

void GeListNode::InsertAfter(GeListNode* pred) {
  // A pred in no list has no owner slot, so there is no list to join.
  if (!pred || NodeAccess::Within(this, pred) || !NodeAccess::OwnerSlot(pred)) return;
  Remove();
  NodeAccess::LinkAfter(this, pred);
}

void GeListNode::InsertBefore(GeListNode* next) {
  // Already directly before next, so there is nothing to do.
  if (!next || next->pred_ == this || NodeAccess::Within(this, next) || !NodeAccess::OwnerSlot(next)) return;
  Remove();
  // When next is first, this node takes its owner slot and its parent and head.
  if (next->pred_) {
    NodeAccess::LinkAfter(this, next->pred_);
  } else {
    NodeAccess::LinkFirst(this, *NodeAccess::OwnerSlot(next), next->up_, next->head_);
  }
}

void GeListNode::Remove() {
  std::unique_ptr<GeListNode>* slot = NodeAccess::OwnerSlot(this);
  if (!slot) return;
  // The slot's owner moves to a local, and the slot passes on to the following sibling. Children
  // stay attached, so the whole subtree leaves the list.
  std::unique_ptr<GeListNode> self = std::move(*slot);
  *slot = std::move(next_);
  if (*slot) (*slot)->pred_ = pred_;
  pred_ = nullptr;
  up_ = nullptr;
  head_ = nullptr;
  // The caller owns the node again.
  static_cast<void>(self.release());
}

BaseDocument* GeListNode::GetDocument() const {
  const GeListNode* n = this;
  while (n) {
    // Climbs to the top node, then jumps to whatever holds it. For a tag on a child object, the
    // tag is its own top and its head leads to the object. That object's top is the root object,
    // whose head leads to the document.
    const GeListNode* root = NodeAccess::Top(n);
    if (IsDocument(root)) return static_cast<BaseDocument*>(const_cast<GeListNode*>(root));
    // A free node with no holder ends the walk with null.
    n = root->head_ ? root->head_->owner : NodeAccess::Holder(root);
  }
  return nullptr;
}

// ---- BaseList2D ------------------------------------------------------------------------

BaseList2D::BaseList2D(Int32 type) : GeListNode(type) {
  auto& reg = Nodes();
  std::unique_lock lock(reg.mutex);
  // Uids only grow and are never reused, so a stale link cannot find a newer node.
  uid_ = reg.nextUid++;
  reg.nodes.emplace(uid_, LiveNode{this, nullptr});
}

BaseList2D::~BaseList2D() {
  // Normally released while the node was whole; this covers nodes deleted with a subtree.
  NodeAccess::ReleaseData(this);
  auto& reg = Nodes();
  std::unique_lock lock(reg.mutex);
  // After this, links to the node resolve to null.
  reg.nodes.erase(uid_);
}

void BaseList2D::SetData(const BaseContainer& bc, Bool add) {
  // With add set, bc is merged into the container. Otherwise it replaces it.
  if (add) {
    bc_.MergeContainer(bc);
  } else {
    bc_ = bc;
  }
}

void BaseList2D::SetDirty(DIRTYFLAGS flags) {
  // DESCRIPTION has its own counter. Every other flag counts as a data change.
  if (flags == DIRTYFLAGS::DESCRIPTION) {
    ++dirtyDescription_;
  } else {
    ++dirtyData_;
  }
}

UInt32 BaseList2D::GetDirty(DIRTYFLAGS flags) const {
  return flags == DIRTYFLAGS::DESCRIPTION ? dirtyDescription_ : dirtyData_;
}

void BaseList2D::Free(BaseList2D*& node) {
  if (!node) return;
  // Unlinked first, so ReleaseTree covers only this node's subtree. The delete then destroys that
  // subtree. A null pointer is a no-op.
  node->Remove();
  NodeAccess::ReleaseTree(node);
  delete node;
  node = nullptr;
}

// ---- Tags ------------------------------------------------------------------------------

BaseTag* BaseTag::Alloc(Int32 type) {
  // The protection tag is built in and has no plug-in data. Any other id must be a registered tag
  // plug-in.
  if (type == Tprotection) return NodeAccess::New<BaseTag>(type);
  return NewPluginNode<BaseTag>(type, host::PluginKind::Tag);
}

void BaseTag::Free(BaseTag*& tag) { FreeTyped(tag); }

BaseObject* BaseTag::GetObject() const {
  // A tag sits at the top level of its object's tag list, so the head's owner is the object. A
  // free tag gives null.
  const ListHead* head = NodeAccess::Head(NodeAccess::Top(this));
  return head ? dynamic_cast<BaseObject*>(head->owner) : nullptr;
}

// ---- Objects ---------------------------------------------------------------------------

BaseObject::BaseObject(Int32 type) : BaseList2D(type), tags_(std::make_unique<ListHead>(this)) {}

// Tag data is released before the tags are deleted.
BaseObject::~BaseObject() { NodeAccess::ClearList(*tags_); }

BaseObject* BaseObject::Alloc(Int32 type) {
  // Only these built-in types can be made here. Any other id gives null.
  switch (type) {
    case Ocamera:
      return CameraObject::Alloc();
    case host::Osky:
    case host::Osphere:
    case host::Ocube:
    case host::Oplane:
    case host::Onull:
      return NodeAccess::New<BaseObject>(type);
    default:
      return nullptr;
  }
}

void BaseObject::Free(BaseObject*& op) { FreeTyped(op); }

void BaseObject::SetMl(const Matrix& m) {
  ml_ = m;
  // The rotation is derived from the new matrix so the two stay consistent.
  rot_ = host::MatrixToHPB(m);
}

Matrix BaseObject::GetMg() const {
  Matrix m = ml_;
  // Parents multiply on the left, nearest first. For root→A→B this gives root.ml·A.ml·B.ml.
  for (const BaseObject* p = GetUp(); p; p = p->GetUp()) m = p->ml_ * m;
  return m;
}

void BaseObject::SetMg(const Matrix& m) {
  const BaseObject* parent = GetUp();
  // A parent at offset (10,0,0) with plain axes and a global offset of (12,0,0) gives a local
  // offset of (2,0,0).
  SetMl(parent ? Inverse(parent->GetMg()) * m : m);
}

void BaseObject::SetAbsRot(const Vector& hpb) {
  rot_ = hpb;
  // Only the axes are replaced. The offset is kept.
  ml_.sqmat = HPBToMatrix(hpb).sqmat;
}

BaseTag* BaseObject::GetFirstTag() const { return static_cast<BaseTag*>(tags_->first.get()); }

BaseTag* BaseObject::GetTag(Int32 type, Int32 nr) const {
  for (BaseTag* tag = GetFirstTag(); tag; tag = tag->GetNext()) {
    // nr counts only tags of this type, so nr 1 is the second one.
    if (tag->GetType() == type && nr-- == 0) return tag;
  }
  return nullptr;
}

void BaseObject::InsertTag(BaseTag* tag, BaseTag* pred) {
  if (tag) NodeAccess::InsertAfterOrFirst(*tags_, tag, pred);
}

BaseTag* BaseObject::MakeTag(Int32 type, BaseTag* pred) {
  BaseTag* tag = BaseTag::Alloc(type);
  // If Alloc fails, the null tag is returned and InsertTag ignores it.
  InsertTag(tag, pred);
  return tag;
}

void BaseObject::KillTag(Int32 type, Int32 nr) {
  BaseTag* tag = GetTag(type, nr);
  // Free does nothing when no tag matches.
  BaseTag::Free(tag);
}

CameraObject::CameraObject() : BaseObject(Ocamera) {}

CameraObject* CameraObject::Alloc() { return NodeAccess::New<CameraObject>(); }

// ---- Video posts and render settings ---------------------------------------------------

BaseVideoPost* BaseVideoPost::Alloc(Int32 type) {
  return NewPluginNode<BaseVideoPost>(type, host::PluginKind::VideoPost);
}

void BaseVideoPost::Free(BaseVideoPost*& vp) { FreeTyped(vp); }

RenderData::RenderData() : BaseList2D(host::Rbase), videoPosts_(std::make_unique<ListHead>(this)) {}

RenderData::~RenderData() { NodeAccess::ClearList(*videoPosts_); }

RenderData* RenderData::Alloc() { return NodeAccess::New<RenderData>(); }

void RenderData::Free(RenderData*& rd) { FreeTyped(rd); }

BaseVideoPost* RenderData::GetFirstVideoPost() const {
  return static_cast<BaseVideoPost*>(videoPosts_->first.get());
}

void RenderData::InsertVideoPost(BaseVideoPost* vp, BaseVideoPost* pred) {
  if (vp) NodeAccess::InsertAfterOrFirst(*videoPosts_, vp, pred);
}

// ---- Views -----------------------------------------------------------------------------

BaseDraw::BaseDraw() : BaseList2D(host::Dbasedraw), editorCamera_(CameraObject::Alloc()) {
  // The view is recorded as the camera's holder, so the camera's GetDocument reaches the document
  // through the view.
  NodeAccess::SetHolder(editorCamera_.get(), this);
}

BaseDraw::~BaseDraw() = default;

BaseObject* BaseDraw::GetSceneCamera(const BaseDocument* doc) const {
  auto op = dynamic_cast<BaseObject*>(ResolveLink(camera_, doc));
  // A camera link that is empty, deleted, in another document or not an object falls back to the
  // editor camera.
  return op ? op : editorCamera_.get();
}

// Only the uid is kept. A null op stores 0, which selects the editor camera.
void BaseDraw::SetSceneCamera(BaseObject* op, Bool) { camera_ = MakeLink(op); }

// ---- Documents -------------------------------------------------------------------------

BaseDocument::BaseDocument()
    : BaseList2D(host::Tbasedocument),
      objects_(std::make_unique<ListHead>(this)),
      renderData_(std::make_unique<ListHead>(this)),
      shaders_(std::make_unique<ListHead>(this)),
      view_(NodeAccess::New<BaseDraw>()),
      undo_(std::make_unique<UndoHistory>()) {
  NodeAccess::SetHolder(view_.get(), this);
}

BaseDocument::~BaseDocument() {
  BaseDocument* self = this;
  // Cleared only if this document is still the active one.
  g_activeDocument.compare_exchange_strong(self, nullptr);
  // Plug-in data is released while the document is still whole, then the nodes go.
  NodeAccess::ClearList(*objects_);
  NodeAccess::ClearList(*renderData_);
  NodeAccess::ClearList(*shaders_);
}

BaseDocument* BaseDocument::Alloc() { return NodeAccess::New<BaseDocument>(); }

void BaseDocument::Free(BaseDocument*& doc) { FreeTyped(doc); }

BaseObject* BaseDocument::GetFirstObject() const { return static_cast<BaseObject*>(objects_->first.get()); }

void BaseDocument::InsertObject(BaseObject* op, BaseObject* parent, BaseObject* pred) {
  if (!op) return;
  // Without a parent, op goes after pred at the top level, or first. With a parent, it goes after
  // pred if pred is that parent's child, or becomes the first child.
  if (!parent) {
    NodeAccess::InsertAfterOrFirst(*objects_, op, pred);
  } else if (pred && pred != op && pred->GetUp() == parent) {
    op->InsertAfter(pred);
  } else {
    op->InsertUnder(parent);
  }
}

RenderData* BaseDocument::GetFirstRenderData() const {
  return static_cast<RenderData*>(renderData_->first.get());
}

RenderData* BaseDocument::GetActiveRenderData() const {
  return dynamic_cast<RenderData*>(ResolveLink(activeRenderData_, this));
}

void BaseDocument::SetActiveRenderData(RenderData* rd) { activeRenderData_ = MakeLink(rd); }

void BaseDocument::InsertRenderData(RenderData* rd, RenderData* pred) {
  if (!rd) return;
  NodeAccess::InsertAfterOrFirst(*renderData_, rd, pred);
  // The first render data inserted becomes active, as does a new one once the active one is gone.
  if (!GetActiveRenderData()) SetActiveRenderData(rd);
}

BaseShader* BaseDocument::GetFirstShader() const { return static_cast<BaseShader*>(shaders_->first.get()); }

void BaseDocument::InsertShader(BaseShader* sh, BaseShader* pred) {
  if (sh) NodeAccess::InsertAfterOrFirst(*shaders_, sh, pred);
}

BaseDocument* GetActiveDocument() { return g_activeDocument.load(); }

void SetActiveDocument(BaseDocument* doc) { g_activeDocument.store(doc); }

namespace host {

DocumentPtr NewDocument() {
  // The default render settings are 640×480 at 30 fps with alpha and without stereo. The new
  // document becomes the active one.
  DocumentPtr doc(BaseDocument::Alloc());
  RenderData* rd = RenderData::Alloc();
  BaseContainer* bc = rd->GetDataInstance();
  bc->SetFloat(HOST_RENDER_WIDTH, 640.0);
  bc->SetFloat(HOST_RENDER_HEIGHT, 480.0);
  bc->SetFloat(HOST_RENDER_FRAMERATE, 30.0);
  bc->SetBool(HOST_RENDER_ALPHA, true);
  bc->SetBool(HOST_RENDER_STEREO, false);
  doc->InsertRenderData(rd);
  SetActiveDocument(doc.get());
  return doc;
}

namespace {

void EvaluateObjects(BaseDocument* doc, BaseObject* op) {
  // Depth first: each object's tags run in list order, then its children, then its next sibling.
  // Tags without TagData are skipped.
  for (; op; op = op->GetNext()) {
    for (BaseTag* tag = op->GetFirstTag(); tag; tag = tag->GetNext()) {
      if (auto data = dynamic_cast<TagData*>(tag->GetNodeData())) {
        // Run with no thread and priority 0.
        data->Execute(tag, doc, op, nullptr, 0, EXECUTIONFLAGS::EXPRESSION);
      }
    }
    EvaluateObjects(doc, op->GetDown());
  }
}

}  // namespace

void EvaluateDocument(BaseDocument* doc) {
  if (doc) EvaluateObjects(doc, doc->GetFirstObject());
}

}  // namespace host
