// The six create commands run through their registered command objects on documents built in
// code: the camera they take or make, the tag, the presets, the camera changes and the undo.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "scene_fixture.h"

namespace {

using plugin_test::Lines;

// The tests set it to true on the camera, so that a preset switching it off shows.
constexpr Int32 kCameraSwitch = 1007;  // the camera parameter the preset switches off

// The expected result of one create command: its console line, the tag's projection and stereo
// method, and the optional preset changes. An empty optional means the command leaves that value
// unchanged.
struct CommandCase {
  Int32 id;
  const char* line;
  Int32 projection;
  Int32 stereoMethod;
  std::optional<Int32> fishType;  // with the pad vector's preset
  std::optional<Float> focus;     // the camera is changed only with a focal length
  std::optional<Float> pitch;
};

const CommandCase kCommands[] = {
    {ID_ORBELOCREATE_FULLDOME, "Creating Fulldome camera", 1, 2, 1, 8.0, PI05},
    {ID_ORBELOCREATE_FISHEYE, "Creating Fisheye camera", 1, 3, 0, 8.0, std::nullopt},
    {ID_ORBELOCREATE_LITTLEPLANET, "Creating Little Planet camera", 1, 3, 0, 8.0, -PI05},
    {ID_ORBELOCREATE_PANORAMA, "Creating 360 Panorama camera", 0, 2, std::nullopt, std::nullopt, std::nullopt},
    {ID_ORBELOCREATE_CYLINDRICAL, "Creating Cylindrical camera", 2, 2, std::nullopt, std::nullopt, std::nullopt},
    {ID_ORBELOCREATE_CUBEMAP, "Creating Cubemap camera", 3, 2, std::nullopt, 18.0, std::nullopt},
};

class CreateCommands : public plugin_test::SceneTest {
 protected:
  void SetUp() override {
    SceneTest::SetUp();
    // The process id in the folder name keeps test programs that run at the same time from sharing
    // saved scene files.
    dir = std::filesystem::temp_directory_path() / ("orbelo_create_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
  }
  void TearDown() override {
    std::filesystem::remove_all(dir);
    SceneTest::TearDown();
  }

  static Bool Run(Int32 id, BaseDocument* target) {
    const host::Registration* reg = host::FindRegistration(id);
    EXPECT_NE(reg, nullptr);
    // Returns false instead of dereferencing a missing registration; the EXPECT above records the
    // failure.
    return reg && reg->command->Execute(target, nullptr);
  }
  // The document as the host saves it.
  std::string Saved(BaseDocument* target) {
    // The counter gives each save its own file, so a later save never overwrites text that is
    // still being compared.
    const std::filesystem::path file = dir / ("scene" + std::to_string(++saves) + ".json");
    std::string error;
    EXPECT_TRUE(host::SaveScene(target, file.string(), error)) << error;
    std::ostringstream text;
    text << std::ifstream(file).rdbuf();
    return text.str();
  }
  // A camera with a focal length, a placement and an older tag of its own, selected; and a
  // video post already in the render settings.
  BaseObject* SelectedTaggedCamera() {
    // AddCamera tags the camera by default, so the command has to add its tag next to an existing
    // one.
    BaseObject* cam = AddCamera();
    cam->SetRelPos(Vector(10.0, 20.0, 30.0));
    cam->SetRelRot(Vector(0.1, 0.2, 0.3));
    static_cast<CameraObject*>(cam)->SetFocus(50.0);
    cam->GetDataInstance()->SetBool(kCameraSwitch, true);
    doc->SetActiveObject(cam);
    return cam;
  }

  std::filesystem::path dir;
  int saves = 0;
};

TEST_F(CreateCommands, EmptySceneGetsANewTaggedCameraWithThePreset) {
  for (const CommandCase& c : kCommands) {
    SCOPED_TRACE(c.line);
    doc = host::NewDocument();
    BaseObject* other = BaseObject::Alloc(host::Onull);
    doc->InsertObject(other, nullptr, nullptr);
    doc->SetActiveObject(other);
    host::ClearConsole();
    // Taken after setup, so the check below counts only the command's own EventAdd, which must be
    // exactly one.
    const Int32 events = host::EventAddCount();

    ASSERT_TRUE(Run(c.id, doc.get()));

#ifdef ORBELO_LEGACY_API
    EXPECT_TRUE(Lines().empty());
#else
    // The video post's own start-up lines follow.
    ASSERT_FALSE(Lines().empty());
    EXPECT_EQ(Lines().front(), std::string("--- Orbelo: ") + c.line);
#endif
    EXPECT_EQ(host::EventAddCount(), events + 1);
    BaseObject* cam = doc->GetFirstObject();
    ASSERT_TRUE(cam->IsInstanceOf(Ocamera));
    // The new camera is expected ahead of the selected null, and the null keeps its selection.
    EXPECT_EQ(cam->GetNext(), other);
    EXPECT_TRUE(other->GetBit(BIT_ACTIVE)) << "the selected object is untouched";
    BaseTag* tag = cam->GetFirstTag();
    ASSERT_NE(tag, nullptr);
    EXPECT_EQ(tag->GetType(), ID_ORBELOTAG);
    EXPECT_EQ(tag->GetNext(), nullptr);
    EXPECT_EQ(doc->GetActiveTag(), tag);
    ASSERT_NE(VideoPostNode(), nullptr);

    const BaseContainer& t = *tag->GetDataInstance();
    EXPECT_EQ(t.GetInt32(ORBELOTAG_PRESET), c.id);
    EXPECT_EQ(t.GetInt32(ORBELOTAG_PROJECTION), c.projection);
    EXPECT_EQ(t.GetInt32(ORBELOTAG_STEREO_METHOD), c.stereoMethod);
    EXPECT_EQ(t.GetInt32(ORBELOTAG_FISH_TYPE), c.fishType.value_or(0));
    // The pad vector's third component is 1 only for presets that set a fish type, and 0
    // otherwise.
    EXPECT_EQ(t.GetVector(ORBELOTAG_XYPAD), c.fishType ? Vector(0.5, 0.5, 1.0) : Vector(0.5, 0.5, 0.0));
    EXPECT_EQ(t.GetFloat(ORBELOTAG_FISH_FOV), c.id == ID_ORBELOCREATE_LITTLEPLANET ? 5.497786998748779 : PI);

    // A new camera keeps the focal length of 36 unless the preset sets one.
    EXPECT_EQ(static_cast<CameraObject*>(cam)->GetFocus(), c.focus.value_or(36.0));
    EXPECT_EQ(cam->GetRelRot(), Vector(0.0, c.pitch.value_or(0.0), 0.0));
    // Only Little Planet moves the new camera, lifting it from the origin to a height of 200.
    EXPECT_EQ(cam->GetRelPos(), c.id == ID_ORBELOCREATE_LITTLEPLANET ? Vector(0.0, 200.0, 0.0) : Vector());
  }
}

// No second camera is made. The new tag goes in front of the older one and takes over the
// selection. The focal length and rotation change only when the preset gives them, and the
// position never changes.
TEST_F(CreateCommands, SelectedCameraGetsASecondTagInFrontAndKeepsItsPlacementUnlessThePresetChangesIt) {
  for (const CommandCase& c : kCommands) {
    SCOPED_TRACE(c.line);
    doc = host::NewDocument();
    BaseObject* cam = SelectedTaggedCamera();
    BaseTag* older = cam->GetFirstTag();
    older->SetBit(BIT_ACTIVE);

    ASSERT_TRUE(Run(c.id, doc.get()));

    EXPECT_EQ(doc->GetFirstObject(), cam);
    EXPECT_EQ(cam->GetNext(), nullptr) << "no second camera";
    BaseTag* tag = cam->GetFirstTag();
    EXPECT_EQ(tag->GetNext(), older);
    EXPECT_EQ(doc->GetActiveTag(), tag);
    EXPECT_FALSE(older->GetBit(BIT_ACTIVE));
    EXPECT_EQ(static_cast<CameraObject*>(cam)->GetFocus(), c.focus.value_or(50.0));
    EXPECT_EQ(cam->GetRelRot(), c.pitch ? Vector(0.0, *c.pitch, 0.0) : Vector(0.1, 0.2, 0.3));
    EXPECT_EQ(cam->GetRelPos(), Vector(10.0, 20.0, 30.0));
  }
}

// The lift happens only for an exact zero position. -0.0 compares equal to 0 and is lifted, while
// 0.001 is not. The rotation is replaced in every case.
TEST_F(CreateCommands, LittlePlanetLiftsOnlyACameraExactlyAtTheOrigin) {
  const struct {
    Vector start;
    Vector end;
  } cases[] = {
      {Vector(0.0, 0.0, 0.0), Vector(0.0, 200.0, 0.0)},
      {Vector(0.0, 0.001, 0.0), Vector(0.0, 0.001, 0.0)},
      {Vector(-0.0, 0.0, 0.0), Vector(0.0, 200.0, 0.0)},
      {Vector(5.0, 0.0, 0.0), Vector(5.0, 0.0, 0.0)},
  };
  for (const auto& c : cases) {
    doc = host::NewDocument();
    BaseObject* cam = AddCamera(nullptr, false);
    cam->SetRelPos(c.start);
    cam->SetRelRot(Vector(1.0, 0.5, 0.25));
    doc->SetActiveObject(cam);
    ASSERT_TRUE(Run(ID_ORBELOCREATE_LITTLEPLANET, doc.get()));
    EXPECT_EQ(cam->GetRelPos(), c.end) << c.start.y;
    EXPECT_EQ(cam->GetRelRot(), Vector(0.0, -PI05, 0.0));
  }
}

TEST_F(CreateCommands, OneUndoRestoresTheSavedSceneExactly) {
  for (const CommandCase& c : kCommands) {
    SCOPED_TRACE(c.line);
    for (const bool selected : {false, true}) {
      doc = host::NewDocument();
      if (selected) {
        SelectedTaggedCamera();
        // Outside mode is set to 0 first, so a preset that changes it leaves a difference that
        // undo has to revert.
        VideoPostData().SetInt32(ORBELOVP_OUTSIDE_MODE, 0);
      }
      const std::string before = Saved(doc.get());
      ASSERT_TRUE(Run(c.id, doc.get()));
      // Makes sure the command changed the saved scene, so that the comparison after undo actually
      // tests the undo.
      ASSERT_NE(Saved(doc.get()), before);
      ASSERT_TRUE(doc->DoUndo());
      EXPECT_EQ(Saved(doc.get()), before) << (selected ? "selected camera" : "empty scene");
    }
  }
}

// The render settings start with no video post. The command adds one, and a single undo must
// remove it together with everything else.
TEST_F(CreateCommands, UndoRemovesTheVideoPostTheTagPlacedInBareRenderSettings) {
  ASSERT_EQ(VideoPostNode(), nullptr);
  const std::string before = Saved(doc.get());
  ASSERT_TRUE(Run(ID_ORBELOCREATE_FULLDOME, doc.get()));
  ASSERT_NE(VideoPostNode(), nullptr);
  ASSERT_TRUE(doc->DoUndo());
  EXPECT_EQ(VideoPostNode(), nullptr);
  EXPECT_EQ(Saved(doc.get()), before);
}

TEST_F(CreateCommands, TheVideoPostLandsInTheDocumentWorkedOnAndTheActiveOneStays) {
  host::DocumentPtr other = host::NewDocument();
  host::SetActiveDocument(doc.get());
  // The command works on the document passed to it, not on the active one, and must leave the
  // active document as it is.
  ASSERT_TRUE(Run(ID_ORBELOCREATE_PANORAMA, other.get()));
  EXPECT_EQ(GetActiveDocument(), doc.get());
  EXPECT_EQ(doc->GetActiveRenderData()->GetFirstVideoPost(), nullptr);
  ASSERT_NE(other->GetActiveRenderData()->GetFirstVideoPost(), nullptr);
  EXPECT_EQ(other->GetActiveRenderData()->GetFirstVideoPost()->GetType(), ID_ORBELOVP);
}

TEST_F(CreateCommands, WithoutRenderSettingsTheCommandFailsAndOneUndoRemovesItsCamera) {
  RenderData* rd = doc->GetActiveRenderData();
  // With the render settings freed, the command fails after making its camera. No EventAdd is sent
  // and no tag is added, yet one undo still returns the scene to its saved state.
  RenderData::Free(rd);
  const std::string before = Saved(doc.get());
  const Int32 events = host::EventAddCount();
  EXPECT_FALSE(Run(ID_ORBELOCREATE_FISHEYE, doc.get()));
  EXPECT_EQ(host::EventAddCount(), events);
  ASSERT_NE(doc->GetFirstObject(), nullptr) << "the camera stays";
  EXPECT_EQ(doc->GetFirstObject()->GetFirstTag(), nullptr);
  ASSERT_TRUE(doc->DoUndo());
  EXPECT_EQ(Saved(doc.get()), before);
}

TEST_F(CreateCommands, WithoutADocumentTheCommandOnlyPrintsItsLine) {
  host::ClearConsole();
  // Without a document, the command returns false. The current API still prints its line, while
  // the legacy one prints nothing.
  EXPECT_FALSE(Run(ID_ORBELOCREATE_CUBEMAP, nullptr));
#ifdef ORBELO_LEGACY_API
  EXPECT_TRUE(Lines().empty());
#else
  EXPECT_EQ(Lines(), std::vector<std::string>{"--- Orbelo: Creating Cubemap camera"});
#endif
  EXPECT_EQ(doc->GetFirstObject(), nullptr);
}

TEST_F(CreateCommands, RegistersEachCommandWithItsNameHelpAndIcon) {
  const struct {
    Int32 id;
    const char* name;
  } cases[] = {
      {ID_ORBELOCREATE_FULLDOME, "Orbelo Fulldome Camera"},   {ID_ORBELOCREATE_FISHEYE, "Orbelo Fisheye Camera"},
      {ID_ORBELOCREATE_LITTLEPLANET, "Orbelo Little Planet Camera"},
      {ID_ORBELOCREATE_PANORAMA, "Orbelo 360 Panorama Camera"}, {ID_ORBELOCREATE_CUBEMAP, "Orbelo Cubemap Camera"},
      {ID_ORBELOCREATE_CYLINDRICAL, "Orbelo Cylindrical Camera"},
  };
  // Each command is registered with its name as its help text too, with info 0 and an icon.
  for (const auto& c : cases) {
    const host::Registration* reg = host::FindRegistration(c.id);
    ASSERT_NE(reg, nullptr) << c.id;
    EXPECT_EQ(reg->kind, host::PluginKind::Command);
    EXPECT_EQ(reg->name, c.name);
    EXPECT_EQ(reg->description, c.name);
    EXPECT_EQ(reg->info, 0);
    EXPECT_GT(reg->iconWidth, 0) << c.name;
  }
}

// The tag answers the preset id: every preset but the Cubemap switches the camera's 1007
// off, and Little Planet sets the video post's outside mode to 2 (no clipping).
TEST_F(CreateCommands, PresetReactionReachesTheCamera) {
  for (const CommandCase& c : kCommands) {
    SCOPED_TRACE(c.line);
    doc = host::NewDocument();
    BaseObject* cam = SelectedTaggedCamera();
    VideoPostData().SetInt32(ORBELOVP_OUTSIDE_MODE, 0);
    ASSERT_TRUE(Run(c.id, doc.get()));
    const BaseContainer& camera = *cam->GetDataInstance();
    // Every preset but Cubemap clears the switch; only Little Planet sets outside mode to 2.
    EXPECT_EQ(camera.GetBool(kCameraSwitch), c.id == ID_ORBELOCREATE_CUBEMAP);
    EXPECT_EQ(VideoPostData().GetInt32(ORBELOVP_OUTSIDE_MODE), c.id == ID_ORBELOCREATE_LITTLEPLANET ? 2 : 0);
    // Undo is expected to restore both the camera switch and the video post's outside mode.
    ASSERT_TRUE(doc->DoUndo());
    EXPECT_TRUE(camera.GetBool(kCameraSwitch));
    EXPECT_EQ(VideoPostData().GetInt32(ORBELOVP_OUTSIDE_MODE), 0);
  }
}

}  // namespace
