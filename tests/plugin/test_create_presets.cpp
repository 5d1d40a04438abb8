// The create commands write the pad preset straight into the new tag: it is not answered as
// a pad change, so pitch and heading keep the tag's straight-ahead defaults.
#include <gtest/gtest.h>

#include "attributes.h"
#include "scene_fixture.h"

namespace {

using CreatePresets = plugin_test::SceneTest;

TEST_F(CreatePresets, PadPresetLeavesPitchAndHeadingAlone) {
  for (Int32 id : {ID_ORBELOCREATE_FULLDOME, ID_ORBELOCREATE_FISHEYE, ID_ORBELOCREATE_LITTLEPLANET}) {
    SCOPED_TRACE(id);
    doc = host::NewDocument();
    host::ClearRequests();
    const host::Registration* reg = host::FindRegistration(id);
    ASSERT_NE(reg, nullptr);
    ASSERT_TRUE(reg->command->Execute(doc.get(), nullptr));
    BaseTag* tag = doc->GetFirstObject()->GetTag(ID_ORBELOTAG);
    ASSERT_NE(tag, nullptr);
    const BaseContainer& t = *tag->GetDataInstance();
    EXPECT_EQ(t.GetVector(ORBELOTAG_XYPAD), Vector(0.5, 0.5, 1.0));
    // Through the pad's reaction the dome's centre would be the zenith, pitch pi/2.
    EXPECT_EQ(t.GetFloat(ORBELOTAG_DIRECTION_PITCH, -9.0), 0.0);
    EXPECT_EQ(t.GetFloat(ORBELOTAG_DIRECTION_HEADING, -9.0), 0.0);
    for (const auto& r : host::Requests()) EXPECT_NE(r.kind, host::RequestKind::Redraw) << r.line;
  }
}

}  // namespace
