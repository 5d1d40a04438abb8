// Scene nodes of the host SDK: atoms, list nodes, objects, tags, render settings,
// video posts, shaders, documents and views. The host library implements them.
#pragma once

#include <memory>
#include <vector>

#include "c4d_gedata.h"
#include "c4d_undo.h"

class NodeData;
struct ListHead;
class BaseDocument;
class BaseObject;
class BaseTag;
class BaseVideoPost;
class RenderData;
class BaseShader;
class BaseDraw;
struct ChannelData;
struct InitRenderStruct;
struct UndoHistory;

// Node types the plug-in tests for.
constexpr Int32 Ocamera = 5103;
constexpr Int32 Tprotection = 5629;

// Node bits.
constexpr Int32 BIT_ACTIVE = 2;
constexpr Int32 BIT_VPDISABLED = 4;

// Selection modes of BaseDocument::SetActiveObject and SetActiveTag.
constexpr Int32 SELECTION_NEW = 0;
constexpr Int32 SELECTION_ADD = 1;
constexpr Int32 SELECTION_SUB = 2;

// Render modes of an object.
constexpr Int32 MODE_ON = 0;
constexpr Int32 MODE_OFF = 1;
constexpr Int32 MODE_UNDEF = 2;

enum class OBJECTSTATE : Int32 { EDITOR = 0, RENDER = 1, DEFORM = 2 };

enum class DESCFLAGS_GET : Int32 { NONE = 0, PARAM_GET = 2 };
enum class DESCFLAGS_SET : Int32 { NONE = 0, PARAM_SET = 2, USERINTERACTION = 4 };
constexpr DESCFLAGS_GET operator|(DESCFLAGS_GET a, DESCFLAGS_GET b) { return DESCFLAGS_GET(Int32(a) | Int32(b)); }
constexpr DESCFLAGS_SET operator|(DESCFLAGS_SET a, DESCFLAGS_SET b) { return DESCFLAGS_SET(Int32(a) | Int32(b)); }
constexpr bool operator&(DESCFLAGS_GET a, DESCFLAGS_GET b) { return (Int32(a) & Int32(b)) != 0; }
constexpr bool operator&(DESCFLAGS_SET a, DESCFLAGS_SET b) { return (Int32(a) & Int32(b)) != 0; }

enum class COPYFLAGS : Int32 { NONE = 0 };
enum class DIRTYFLAGS : Int32 { NONE = 0, MATRIX = 2, DATA = 4, DESCRIPTION = 64 };

enum class INITRENDERRESULT : Int32 { OK = 0, OUTOFMEMORY = -100, ASSETMISSING = -101, UNKNOWNERROR = -102 };

// Node messages.
constexpr Int32 HOST_MSG_UPDATE = 5;
constexpr Int32 HOST_MSG_CHANGE = 7;
constexpr Int32 MSG_DESCRIPTION_COMMAND = 18;
constexpr Int32 MSG_DESCRIPTION_POSTSETPARAMETER = 19;
constexpr Int32 MSG_DESCRIPTION_GETBITMAP = 27;
constexpr Int32 MSG_MULTI_RENDERNOTIFICATION = 1001071;

// Data of MSG_DESCRIPTION_POSTSETPARAMETER.
struct DescriptionPostSetValue {
  const DescID* descid = nullptr;
};

class C4DAtom {
 public:
  C4DAtom(const C4DAtom&) = delete;
  C4DAtom& operator=(const C4DAtom&) = delete;
  virtual ~C4DAtom();

  Int32 GetType() const { return type_; }
  Bool IsInstanceOf(Int32 id) const;
  // Sends a message to the node's plug-in data (true for nodes without one).
  Bool Message(Int32 type, void* data = nullptr);
  // The parameter path: the plug-in's parameter hooks, then the node's container; a set
  // value is followed by MSG_DESCRIPTION_POSTSETPARAMETER.
  Bool GetParameter(const DescID& id, GeData& t, DESCFLAGS_GET flags);
  Bool SetParameter(const DescID& id, const GeData& t, DESCFLAGS_SET flags);
  // A free copy of the node (container, name, bits and plug-in data); null on failure.
  C4DAtom* GetClone(COPYFLAGS flags);

 protected:
  explicit C4DAtom(Int32 type) : type_(type) {}
  Int32 type_;
};

class GeListNode : public C4DAtom {
 public:
  ~GeListNode() override;

  GeListNode* GetNext() const { return next_.get(); }
  GeListNode* GetPred() const { return pred_; }
  GeListNode* GetUp() const { return up_; }
  GeListNode* GetDown() const { return down_.get(); }
  GeListNode* GetDownLast() const;
  // Insertion hands the node to the list; Remove hands it back to the caller.
  void InsertUnder(GeListNode* parent);
  void InsertUnderLast(GeListNode* parent);
  void InsertAfter(GeListNode* pred);
  void InsertBefore(GeListNode* next);
  void Remove();
  BaseDocument* GetDocument() const;
  // The plug-in data of a node made from a registered plug-in, else null.
  NodeData* GetNodeData() const { return data_.get(); }

 protected:
  explicit GeListNode(Int32 type) : C4DAtom(type) {}

 private:
  friend struct NodeAccess;
  // A head that owns the first node of a list and knows which node the list hangs on.
  ListHead* head_ = nullptr;
  GeListNode* up_ = nullptr;
  GeListNode* pred_ = nullptr;
  std::unique_ptr<GeListNode> next_;
  std::unique_ptr<GeListNode> down_;
  std::unique_ptr<NodeData> data_;
};

class BaseList2D : public GeListNode {
 public:
  BaseContainer* GetDataInstance() { return &bc_; }
  const BaseContainer* GetDataInstance() const { return &bc_; }
  BaseContainer GetData() const { return bc_; }
  void SetData(const BaseContainer& bc, Bool add = true);
  String GetName() const { return name_; }
  void SetName(const String& name) { name_ = name; }
  Bool GetBit(Int32 mask) const { return (bits_ & mask) != 0; }
  void SetBit(Int32 mask) { bits_ |= mask; }
  void DelBit(Int32 mask) { bits_ &= ~mask; }
  Int32 GetAllBits() const { return bits_; }
  void SetAllBits(Int32 bits) { bits_ = bits; }
  void SetDirty(DIRTYFLAGS flags);
  UInt32 GetDirty(DIRTYFLAGS flags) const;
  // Host-wide identity, the target of links.
  Int64 GetUniqueId() const { return uid_; }
  BaseList2D* GetNext() const { return static_cast<BaseList2D*>(GeListNode::GetNext()); }
  BaseList2D* GetDown() const { return static_cast<BaseList2D*>(GeListNode::GetDown()); }

  // Deletes a node that is in no list and clears the pointer.
  static void Free(BaseList2D*& node);

 protected:
  explicit BaseList2D(Int32 type);
  ~BaseList2D() override;

 private:
  friend struct NodeAccess;
  BaseContainer bc_;
  String name_;
  Int32 bits_ = 0;
  Int64 uid_ = 0;
  UInt32 dirtyData_ = 0;
  UInt32 dirtyDescription_ = 0;
};

class BaseTag : public BaseList2D {
 public:
  // A tag of a built-in or registered type; null when the type is unknown or its
  // initialisation fails.
  static BaseTag* Alloc(Int32 type);
  static void Free(BaseTag*& tag);
  BaseObject* GetObject() const;
  BaseTag* GetNext() const { return static_cast<BaseTag*>(GeListNode::GetNext()); }

 protected:
  explicit BaseTag(Int32 type) : BaseList2D(type) {}
  friend struct NodeAccess;
};

class BaseObject : public BaseList2D {
 public:
  static BaseObject* Alloc(Int32 type);
  static void Free(BaseObject*& op);

  Matrix GetMl() const { return ml_; }
  void SetMl(const Matrix& m);
  Matrix GetMg() const;
  void SetMg(const Matrix& m);
  Vector GetAbsPos() const { return ml_.off; }
  void SetAbsPos(const Vector& p) { ml_.off = p; }
  Vector GetAbsRot() const { return rot_; }
  void SetAbsRot(const Vector& hpb);
  // Placement relative to the parent; the host freezes no transformation, so it equals Abs.
  Vector GetRelPos() const { return GetAbsPos(); }
  void SetRelPos(const Vector& p) { SetAbsPos(p); }
  Vector GetRelRot() const { return GetAbsRot(); }
  void SetRelRot(const Vector& hpb) { SetAbsRot(hpb); }

  BaseTag* GetFirstTag() const;
  // The nr-th tag of that type, or null.
  BaseTag* GetTag(Int32 type, Int32 nr = 0) const;
  // Appends the tag after pred (first when pred is null); the object takes ownership.
  void InsertTag(BaseTag* tag, BaseTag* pred = nullptr);
  BaseTag* MakeTag(Int32 type, BaseTag* pred = nullptr);
  void KillTag(Int32 type, Int32 nr = 0);

  Int32 GetRenderMode() const { return renderMode_; }
  void SetRenderMode(Int32 mode) { renderMode_ = mode; }
  Int32 GetEditorMode() const { return editorMode_; }
  void SetEditorMode(Int32 mode) { editorMode_ = mode; }

  BaseObject* GetNext() const { return static_cast<BaseObject*>(GeListNode::GetNext()); }
  BaseObject* GetDown() const { return static_cast<BaseObject*>(GeListNode::GetDown()); }
  BaseObject* GetUp() const { return static_cast<BaseObject*>(GeListNode::GetUp()); }

 protected:
  explicit BaseObject(Int32 type);
  ~BaseObject() override;
  friend struct NodeAccess;
  friend struct std::default_delete<BaseObject>;  // a view owns its editor camera

 private:
  Matrix ml_;
  Vector rot_;
  Int32 renderMode_ = MODE_UNDEF;
  Int32 editorMode_ = MODE_UNDEF;
  std::unique_ptr<ListHead> tags_;
};

// Camera parameters of the host.
constexpr Int32 CAMERA_FOCUS = 500;
constexpr Int32 CAMERA_APERTURE = 501;
constexpr Int32 HOST_CAMERA_STEREO_MODE = 4200;
constexpr Int32 HOST_CAMERA_EYE_SEPARATION = 4201;
constexpr Int32 HOST_CAMERA_STEREO_PLACEMENT = 4202;
constexpr Int32 HOST_CAMERA_ZERO_PARALLAX = 4205;

class CameraObject : public BaseObject {
 public:
  static CameraObject* Alloc();
  Float GetFocus() const { return GetDataInstance()->GetFloat(CAMERA_FOCUS, 36.0); }
  void SetFocus(Float mm) { GetDataInstance()->SetFloat(CAMERA_FOCUS, mm); }

 protected:
  CameraObject();
  friend struct NodeAccess;
};

class BaseVideoPost : public BaseList2D {
 public:
  static BaseVideoPost* Alloc(Int32 type);
  static void Free(BaseVideoPost*& vp);
  BaseVideoPost* GetNext() const { return static_cast<BaseVideoPost*>(GeListNode::GetNext()); }

 protected:
  explicit BaseVideoPost(Int32 type) : BaseList2D(type) {}
  friend struct NodeAccess;
};

// Render-setting ids.
constexpr Int32 HOST_RENDER_WIDTH = 5008;
constexpr Int32 HOST_RENDER_HEIGHT = 5009;
constexpr Int32 HOST_RENDER_FRAMERATE = 5020;
constexpr Int32 HOST_RENDER_ALPHA = 5036;
constexpr Int32 HOST_RENDER_STEREO = 8000;

class RenderData : public BaseList2D {
 public:
  static RenderData* Alloc();
  static void Free(RenderData*& rd);
  BaseVideoPost* GetFirstVideoPost() const;
  // Inserts the video post after pred, or first when pred is null; takes ownership.
  void InsertVideoPost(BaseVideoPost* vp, BaseVideoPost* pred = nullptr);
  RenderData* GetNext() const { return static_cast<RenderData*>(GeListNode::GetNext()); }

 protected:
  RenderData();
  ~RenderData() override;
  friend struct NodeAccess;

 private:
  std::unique_ptr<ListHead> videoPosts_;
};

class BaseShader : public BaseList2D {
 public:
  static BaseShader* Alloc(Int32 type);
  static void Free(BaseShader*& sh);
  INITRENDERRESULT InitRender(const InitRenderStruct& irs);
  void FreeRender();
  Vector Sample(ChannelData* cd);
  BaseShader* GetNext() const { return static_cast<BaseShader*>(GeListNode::GetNext()); }

 protected:
  explicit BaseShader(Int32 type);
  ~BaseShader() override;
  friend struct NodeAccess;

 private:
  std::shared_ptr<const struct ShaderImage> image_;
  Int32 prepared_ = 0;
};

class BaseDocument : public BaseList2D {
 public:
  static BaseDocument* Alloc();
  static void Free(BaseDocument*& doc);

  BaseObject* GetFirstObject() const;
  // Inserts op under parent after pred (first when pred is null); takes ownership.
  void InsertObject(BaseObject* op, BaseObject* parent, BaseObject* pred);
  RenderData* GetFirstRenderData() const;
  RenderData* GetActiveRenderData() const;
  void SetActiveRenderData(RenderData* rd);
  void InsertRenderData(RenderData* rd, RenderData* pred = nullptr);
  BaseShader* GetFirstShader() const;
  void InsertShader(BaseShader* sh, BaseShader* pred = nullptr);
  BaseDraw* GetRenderBaseDraw() const { return view_.get(); }
  BaseDraw* GetActiveBaseDraw() const { return view_.get(); }

  BaseTime GetTime() const { return time_; }
  void SetTime(const BaseTime& t) { time_ = t; }
  BaseTime GetMinTime() const { return minTime_; }
  void SetMinTime(const BaseTime& t) { minTime_ = t; }
  BaseTime GetMaxTime() const { return maxTime_; }
  void SetMaxTime(const BaseTime& t) { maxTime_ = t; }
  Int32 GetFps() const { return fps_; }
  void SetFps(Int32 fps) { fps_ = fps; }
  Filename GetDocumentName() const { return documentName_; }
  void SetDocumentName(const Filename& name) { documentName_ = name; }
  Filename GetDocumentPath() const { return documentPath_; }
  void SetDocumentPath(const Filename& path) { documentPath_ = path; }

  // The selection: nodes with BIT_ACTIVE. The first active object or tag in depth-first
  // order, or null.
  BaseObject* GetActiveObject() const;
  BaseTag* GetActiveTag() const;
  // SELECTION_NEW deselects every other object (tag) first; op (tag) may be null.
  void SetActiveObject(BaseObject* op, Int32 mode = SELECTION_NEW);
  void SetActiveTag(BaseTag* tag, Int32 mode = SELECTION_NEW);

  // Undo: steps added between StartUndo and EndUndo form one group, which one DoUndo
  // reverts, newest step first. Selection changes inside an open group are recorded too.
  // AddUndo outside a group records nothing and answers false.
  Bool StartUndo();
  Bool AddUndo(UNDOTYPE type, BaseList2D* node);
  Bool EndUndo();
  // Reverts the newest closed group; false when there is none.
  Bool DoUndo();

 protected:
  BaseDocument();
  ~BaseDocument() override;
  friend struct NodeAccess;

 private:
  std::unique_ptr<ListHead> objects_;
  std::unique_ptr<ListHead> renderData_;
  std::unique_ptr<ListHead> shaders_;
  std::unique_ptr<BaseDraw> view_;
  LinkRef activeRenderData_;
  BaseTime time_;
  BaseTime minTime_;
  BaseTime maxTime_{1.0};
  Int32 fps_ = 30;
  Filename documentName_{"Untitled"};
  Filename documentPath_;
  std::unique_ptr<UndoHistory> undo_;
};

// The document the host's user works in.
BaseDocument* GetActiveDocument();
