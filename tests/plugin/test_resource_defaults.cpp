// The defaults the description resources state (and the manual prints) are the values a new
// camera tag and a new video post hold.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "scene_fixture.h"

namespace {

using Json = nlohmann::json;

Json Resource(const char* name) {
  std::ifstream in(std::string(PLUGIN_FOLDER) + "/res/description/" + name);
  EXPECT_TRUE(in) << name;
  return Json::parse(in);
}

// Every element with a stated default: the container, read as its readers read it (an id
// never written reads as the empty value), holds exactly that default.
void ExpectDefaults(const Json& resource, const BaseContainer& data, const BaseDocument* doc) {
  int checked = 0;
  for (const Json& e : resource.at("elements")) {
    if (!e.contains("default")) continue;
    const Int32 id = e.at("id").get<Int32>();
    const std::string type = e.at("type").get<std::string>();
    const Json& d = e.at("default");
    SCOPED_TRACE(e.at("symbol").get<std::string>());
    if (type == "BOOL") {
      EXPECT_EQ(data.GetBool(id), d.get<bool>());
    } else if (type == "LONG") {
      EXPECT_EQ(data.GetInt32(id), d.get<Int32>());
    } else if (type == "REAL") {
      EXPECT_EQ(data.GetFloat(id), d.get<double>());
    } else if (type == "VECTOR") {
      EXPECT_EQ(data.GetVector(id), Vector(d[0].get<double>(), d[1].get<double>(), d[2].get<double>()));
    } else if (type == "STRING") {
      EXPECT_EQ(data.GetString(id).GetStdString(), d.get<std::string>());
    } else if (type == "FILENAME") {
      EXPECT_EQ(data.GetFilename(id).GetString().GetStdString(), d.get<std::string>());
    } else if (type == "TIME") {
      EXPECT_EQ(data.GetTime(id).Get(), d.get<double>());
    } else if (type == "LINK") {
      EXPECT_TRUE(d.is_null());
      EXPECT_EQ(data.GetLink(id, doc), nullptr);
    } else {
      ADD_FAILURE() << "a default for an element of type " << type;
    }
    ++checked;
  }
  EXPECT_GT(checked, 0);
}

class ResourceDefaults : public plugin_test::SceneTest {};

TEST_F(ResourceDefaults, AreWhatANewTagHolds) {
  BaseObject* cam = CameraObject::Alloc();
  doc->InsertObject(cam, nullptr, nullptr);
  BaseTag* tag = BaseTag::Alloc(ID_ORBELOTAG);
  ASSERT_NE(tag, nullptr);
  cam->InsertTag(tag);
  ExpectDefaults(Resource("OrbeloTag.json"), *tag->GetDataInstance(), doc.get());
}

TEST_F(ResourceDefaults, AreWhatANewVideoPostHolds) {
  AddCamera();
  ASSERT_NE(VideoPostNode(), nullptr);
  ExpectDefaults(Resource("Orbelo.json"), VideoPostData(), doc.get());
}

}  // namespace
