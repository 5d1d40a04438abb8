// The host's defaults for every hook a plug-in does not override.
#include "c4d.h"

// Init succeeds by default, so NewPluginNode keeps the node.
Bool NodeData::Init(GeListNode*) { return true; }
void NodeData::Free(GeListNode*) {}
Bool NodeData::Message(GeListNode*, Int32, void*) { return true; }
// Returns true without setting PARAM_GET, so C4DAtom::GetParameter falls back to the node's
// container.
Bool NodeData::GetDParameter(GeListNode*, const DescID&, GeData&, DESCFLAGS_GET&) { return true; }
// Returns true without setting PARAM_SET, so C4DAtom::SetParameter stores the value in the
// container.
Bool NodeData::SetDParameter(GeListNode*, const DescID&, const GeData&, DESCFLAGS_SET&) { return true; }
Bool NodeData::GetDDescription(GeListNode*, Description*, DESCFLAGS_DESC&) { return true; }
Bool NodeData::GetDEnabling(GeListNode*, const DescID&, const GeData&, DESCFLAGS_ENABLE, const BaseContainer*) {
  return true;
}

EXECUTIONRESULT TagData::Execute(BaseTag*, BaseDocument*, BaseObject*, BaseThread*, Int32, EXECUTIONFLAGS) {
  return EXECUTIONRESULT::OK;
}
// By default a tag does not add itself to execution.
Bool TagData::AddToExecution(BaseTag*, void*) { return false; }
Bool TagData::Draw(BaseTag*, BaseObject*, BaseDraw*, BaseDrawHelp*) { return true; }

void VideoPostData::AllocateBuffers(BaseVideoPost*, Render*, BaseDocument*) {}
// By default a video post asks for no special render handling.
VIDEOPOSTINFO VideoPostData::GetRenderInfo(BaseVideoPost*) { return VIDEOPOSTINFO::NONE; }
RENDERRESULT VideoPostData::Execute(BaseVideoPost*, VideoPostStruct*) { return RENDERRESULT::OK; }
void VideoPostData::ExecuteLine(BaseVideoPost*, PixelPost*) {}
void VideoPostData::ExecutePixel(BaseVideoPost*, PixelPost*, Int32, Int32, Int32) {}
void VideoPostData::CreateRay(Ray*, Float, Float) {}
// By default no stereo cameras are offered in the editor or the renderer, and StereoGetCameraInfo
// and StereoMergeImages fail.
Int32 VideoPostData::StereoGetCameraCountEditor(BaseVideoPost*, BaseDocument*, BaseDraw*) { return 0; }
Int32 VideoPostData::StereoGetCameraCountRenderer(BaseVideoPost*, BaseDocument*, RenderData*) { return 0; }
Bool VideoPostData::StereoGetCameraInfo(BaseVideoPost*, BaseDocument*, BaseDraw*, RenderData*, Int32,
                                        StereoCameraInfo&) {
  return false;
}
Bool VideoPostData::StereoMergeImages(BaseVideoPost*, BaseBitmap*, const BaseBitmap* const*, Int32) { return false; }
// By default any render engine is accepted.
Bool VideoPostData::RenderEngineCheck(BaseVideoPost*, Int32) { return true; }

// A command that does not override its execute hooks reports failure.
Bool CommandData::Execute(BaseDocument*, GeDialog*) { return false; }
Bool CommandData::ExecuteSubID(BaseDocument*, Int32, GeDialog*) { return false; }
Bool CommandData::ExecuteOptionID(BaseDocument*, Int32, Int32, GeDialog*) { return false; }
// By default a command is shown as enabled.
Int32 CommandData::GetState(BaseDocument*, GeDialog*) { return CMD_ENABLED; }
Bool CommandData::GetSubContainer(BaseDocument*, BaseContainer&, GeDialog*) { return false; }
Bool CommandData::RestoreLayout(void*) { return false; }
String CommandData::GetScriptName() { return String(); }
Bool CommandData::Message(Int32, void*) { return true; }
