// Builds small scenes for the plug-in's tests: cameras with tags, the video post, a running
// render's settings.
#pragma once

#include <string>
#include <vector>

#include "OrbeloIds.h"
#include "OrbeloTag.h"
#include "OrbeloTagParams.h"
#include "OrbeloVP.h"
#include "OrbeloVPParams.h"
#include "plugin_env.h"

namespace plugin_test {

// The running render as a video post sees it: its own copy of the settings.
class FakeRender : public Render {
 public:
  explicit FakeRender(BaseContainer settings) : settings_(std::move(settings)) {}
  BaseContainer GetRenderData() const override { return settings_; }
  void SetRenderData(const BaseContainer& bc) override { settings_ = bc; }
  VPBuffer* GetBuffer(Int32, Int32) override { return nullptr; }
  const BaseContainer& Settings() const { return settings_; }

 private:
  BaseContainer settings_;
};

class SceneTest : public PluginTest {
 protected:
  // A camera appended under parent (or at the top level) after its last child, with an
  // Orbelo tag unless tagged is false.
  BaseObject* AddCamera(BaseObject* parent = nullptr, Bool tagged = true, Bool tagOn = true) {
    BaseObject* cam = CameraObject::Alloc();
    BaseObject* last = parent ? parent->GetDown() : doc->GetFirstObject();
    while (last && last->GetNext()) last = last->GetNext();
    doc->InsertObject(cam, parent, last);
    if (tagged) {
      BaseTag* tag = BaseTag::Alloc(ID_ORBELOTAG);
      EXPECT_NE(tag, nullptr);
      cam->InsertTag(tag);
      tag->GetDataInstance()->SetBool(ORBELOTAG_ENABLE, tagOn);
    }
    return cam;
  }
  static BaseContainer& TagData(BaseObject* cam) { return *cam->GetTag(ID_ORBELOTAG)->GetDataInstance(); }

  BaseVideoPost* VideoPostNode() const {
    for (BaseVideoPost* vp = doc->GetActiveRenderData()->GetFirstVideoPost(); vp; vp = vp->GetNext())
      if (vp->GetType() == ID_ORBELOVP) return vp;
    return nullptr;
  }
  OrbeloVP& VideoPost() const { return *static_cast<OrbeloVP*>(VideoPostNode()->GetNodeData()); }
  BaseContainer& VideoPostData() const { return *VideoPostNode()->GetDataInstance(); }
  BaseContainer& Settings() const { return *doc->GetActiveRenderData()->GetDataInstance(); }

  void Notify(Bool start, Bool external) {
    RenderNotificationData note{nullptr, doc.get(), start, external};
    VideoPostNode()->Message(MSG_MULTI_RENDERNOTIFICATION, &note);
  }
  // The render start as the host runs it: notification, then the buffers.
  FakeRender& StartRender(Bool editor = false) {
    render = std::make_unique<FakeRender>(Settings());
    host::SetRunning(CHECKISRUNNING::EDITORRENDERING, editor);
    Notify(true, !editor);
    host::ClearConsole();
    VideoPost().AllocateBuffers(VideoPostNode(), render.get(), doc.get());
    return *render;
  }
  // One video-post call of the running render, at the document's time.
  RENDERRESULT Call(VIDEOPOSTCALL call, Bool open) {
    VideoPostStruct vps;
    vps.vp = call;
    vps.open = open;
    vps.doc = doc.get();
    vps.time = doc->GetTime();
    vps.render = render.get();
    return VideoPost().Execute(VideoPostNode(), &vps);
  }
  void TearDown() override {
    host::SetRunning(CHECKISRUNNING::EDITORRENDERING, false);
    PluginTest::TearDown();
  }

  std::unique_ptr<FakeRender> render;
};

inline std::vector<std::string> Lines() { return host::ConsoleLines(); }

inline void ExpectNear(const Vector& a, const Vector& b, double tolerance = 1e-9) {
  EXPECT_NEAR((a - b).GetLength(), 0.0, tolerance)
      << "(" << a.x << ", " << a.y << ", " << a.z << ") vs (" << b.x << ", " << b.y << ", " << b.z << ")";
}

}  // namespace plugin_test
