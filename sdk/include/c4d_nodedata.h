// Plug-in base classes: the hooks a plug-in overrides; every hook has the host's default.
#pragma once

#include "c4d_basedraw.h"
#include "c4d_description.h"
#include "c4d_nodes.h"
#include "c4d_render.h"

class BaseBitmap;
class BaseThread;

enum class EXECUTIONRESULT : Int32 { OK = 0, USERBREAK = 1, OUTOFMEMORY = 2 };
enum class EXECUTIONFLAGS : Int32 { NONE = 0, ANIMATION = 2, EXPRESSION = 4, CACHEBUILDING = 8, RENDER = 64 };

// Tag parameter holding the expression priority (priority data).
constexpr Int32 HOST_EXPRESSION_PRIORITY = 1000998;

class BaseData {
 public:
  virtual ~BaseData() = default;
};

class NodeData : public BaseData {
 public:
  virtual Bool Init(GeListNode* node);
  virtual void Free(GeListNode* node);
  virtual Bool Message(GeListNode* node, Int32 type, void* data);
  virtual Bool GetDParameter(GeListNode* node, const DescID& id, GeData& t, DESCFLAGS_GET& flags);
  virtual Bool SetDParameter(GeListNode* node, const DescID& id, const GeData& t, DESCFLAGS_SET& flags);
  // The attribute manager's layout; a hook that loads the description itself adds LOADED.
  virtual Bool GetDDescription(GeListNode* node, Description* description, DESCFLAGS_DESC& flags);
  virtual Bool GetDEnabling(GeListNode* node, const DescID& id, const GeData& t, DESCFLAGS_ENABLE flags,
                            const BaseContainer* itemdesc);

  // The node this data belongs to.
  GeListNode* Get() const { return node_; }

 private:
  friend struct NodeAccess;
  GeListNode* node_ = nullptr;
};

class TagData : public NodeData {
 public:
  virtual EXECUTIONRESULT Execute(BaseTag* tag, BaseDocument* doc, BaseObject* op, BaseThread* bt, Int32 priority,
                                  EXECUTIONFLAGS flags);
  virtual Bool AddToExecution(BaseTag* tag, void* list);
  // Draws for the tag of op in the view bd; called for every pass the view draws.
  virtual Bool Draw(BaseTag* tag, BaseObject* op, BaseDraw* bd, BaseDrawHelp* bh);
};

class VideoPostData : public NodeData {
 public:
  virtual void AllocateBuffers(BaseVideoPost* node, Render* render, BaseDocument* doc);
  virtual VIDEOPOSTINFO GetRenderInfo(BaseVideoPost* node);
  virtual RENDERRESULT Execute(BaseVideoPost* node, VideoPostStruct* vps);
  virtual void ExecuteLine(BaseVideoPost* node, PixelPost* pp);
  virtual void ExecutePixel(BaseVideoPost* node, PixelPost* pp, Int32 x, Int32 subx, Int32 suby);
  virtual void CreateRay(Ray* dst, Float x, Float y);
  virtual Int32 StereoGetCameraCountEditor(BaseVideoPost* node, BaseDocument* doc, BaseDraw* bd);
  virtual Int32 StereoGetCameraCountRenderer(BaseVideoPost* node, BaseDocument* doc, RenderData* rd);
  virtual Bool StereoGetCameraInfo(BaseVideoPost* node, BaseDocument* doc, BaseDraw* bd, RenderData* rd, Int32 index,
                                   StereoCameraInfo& info);
  // Composes the final frame from sourceCount pass images; true when dest holds it.
  virtual Bool StereoMergeImages(BaseVideoPost* node, BaseBitmap* dest, const BaseBitmap* const* source,
                                 Int32 sourceCount);
  virtual Bool RenderEngineCheck(BaseVideoPost* node, Int32 id);
};

class GeDialog;

// Command states of GetState.
constexpr Int32 CMD_ENABLED = 1;

// A menu command. A command with a submenu fills it in GetSubContainer: a container at id 0
// whose id 1 holds the title and whose other entries are the items (id, label); choosing an
// item calls ExecuteSubID with its id.
class CommandData : public BaseData {
 public:
  virtual Bool Execute(BaseDocument* doc, GeDialog* parentManager);
  virtual Bool ExecuteSubID(BaseDocument* doc, Int32 subid, GeDialog* parentManager);
  virtual Bool ExecuteOptionID(BaseDocument* doc, Int32 plugid, Int32 subid, GeDialog* parentManager);
  virtual Int32 GetState(BaseDocument* doc, GeDialog* parentManager);
  virtual Bool GetSubContainer(BaseDocument* doc, BaseContainer& submenu, GeDialog* parentManager);
  virtual Bool RestoreLayout(void* secret);
  virtual String GetScriptName();
  virtual Bool Message(Int32 type, void* data);
};

using DataAllocator = NodeData*();

// Registration of plug-in objects; each answers true when the host accepted it.
Bool RegisterVideoPostPlugin(Int32 id, const String& name, Int32 info, DataAllocator* alloc, const String& description,
                             Int32 disklevel, Int32 priority);
Bool RegisterTagPlugin(Int32 id, const String& name, Int32 info, DataAllocator* alloc, const String& description,
                       BaseBitmap* icon, Int32 disklevel);
// The host takes ownership of dat, also when the registration fails.
Bool RegisterCommandPlugin(Int32 id, const String& name, Int32 info, BaseBitmap* icon, const String& help,
                           CommandData* dat);
