// The camera record: capture from a viewer, copies, and its JSON form with the pixel-culling
// setting.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "KUVTestMatchers.h"
#include "navindex/KUVSettings.h"
#include "navindex/ZUNNavIndexViewpoint.h"

namespace {

using kuvtest::HResultIs;

// Records the order in which the capture asks the camera.
class RecordingViewpoint : public KUV3DViewpoint {
public:
  // Mutable because the overridden getters are const and still have to log.
  mutable std::vector<std::string> calls;
  KUVMathPointf GetOriginPoint() const override {
    return Note("origin", KUV3DViewpoint::GetOriginPoint());
  }
  KUVMathDirectionf GetSightDirection() const override {
    return Note("sight", KUV3DViewpoint::GetSightDirection());
  }
  KUVMathDirectionf GetUpDirection() const override {
    return Note("up", KUV3DViewpoint::GetUpDirection());
  }
  float GetFocusDistance() const override {
    return Note("focus", KUV3DViewpoint::GetFocusDistance());
  }
  float GetViewAngle() const override { return Note("angle", KUV3DViewpoint::GetViewAngle()); }
  float GetNearPlane() const override { return Note("near", KUV3DViewpoint::GetNearPlane()); }
  float GetFarPlane() const override { return Note("far", KUV3DViewpoint::GetFarPlane()); }

private:
  // Logs the name and passes the base class's value through, so the capture sees an ordinary
  // camera. The argument is evaluated first, so the entry is added after the base getter has run.
  template <class T>
  T Note(const char* call, T value) const {
    calls.emplace_back(call);
    return value;
  }
};

// Gives each test a fresh viewer with a known camera and support, and cleans up the one setting
// the tests change.
class Viewpoint : public testing::Test {
protected:
  // The repository is reached through a static call and outlives the test. Removing the setting
  // here, even after a failed assertion, keeps a leftover value from changing the 25 that other
  // tests expect.
  ~Viewpoint() override { Settings()->RemoveSetting("PixelCulling"); }
  static KUVSettingRepository* Settings() {
    return KUVSettingRepository::GetRepository("WBXNavigator");
  }

  // The camera of the documented example: eye at (0, -500, 120) looking along +y, z up, angle 0.5,
  // a 1280 by 720 support; the values that are never sent are set to 777.
  void SetUp() override {
    viewer_.GetMain3DViewpoint().SetCamera({0, -500, 120}, {0, 1, 0}, {0, 0, 1});
    viewer_.GetMain3DViewpoint().SetViewAngle(0.5F);
    viewer_.GetMain3DViewpoint().SetFocusDistance(777);
    viewer_.GetMain3DViewpoint().SetPlanes(777, 777);
    viewer_.Support().SetSize(1280, 720);
    viewer_.Support().SetMMInSupportUnit(777);
  }

  // Takes the record by non-const reference because serialising also stores the current culling
  // setting in it.
  static std::string Json(ZUNNavIndexViewpoint& record) {
    KUVOmxJsonObject json;
    record.ToJsonString(json);
    return json.ToString().str();
  }

  KUV3DViewer viewer_;
};

const std::string kZero = "\"0.00000000000000\"";
// Reals are sent as strings with 14 decimals, while the culling value is a string holding a plain
// integer. No 777 appears, so a field that should stay out of the text would break the comparison.
const std::string kExample =
    R"({"screen_width_px":"1280.00000000000000","screen_height_px":"720.00000000000000","eye_position":["0.00000000000000","-500.00000000000000","120.00000000000000"],"sight":["0.00000000000000","1.00000000000000","0.00000000000000"],"up":["0.00000000000000","0.00000000000000","1.00000000000000"],"angle":"0.50000000000000","pixel_culling":"25"})";

TEST_F(Viewpoint, CapturedExampleSerialises) {
  ZUNNavIndexViewpoint record;
  ASSERT_THAT(record.Reset(&viewer_), HResultIs(S_OK));
  EXPECT_EQ(Json(record), kExample);
  // The near plane is captured even though it is not part of the JSON text.
  EXPECT_EQ(record.nearPlane, 777);
  // An exact comparison: the ratio has to be the single-precision quotient, about 1.7777778.
  EXPECT_EQ(record.ratioWH, 1280.0F / 720.0F);
  EXPECT_EQ(record.screenExtent[0], 0);
  EXPECT_EQ(record.screenExtent[2], 0);
}

// Without any capture, the geometry is sent as zeros, but the culling value is still 25.
TEST_F(Viewpoint, DefaultRecordSendsZerosAnd25) {
  ZUNNavIndexViewpoint record;
  EXPECT_EQ(record.header, 0xFFFF0000u);
  const std::string zeros = "[" + kZero + "," + kZero + "," + kZero + "]";
  EXPECT_EQ(Json(record), R"({"screen_width_px":)" + kZero + R"(,"screen_height_px":)" + kZero +
                              R"(,"eye_position":)" + zeros + R"(,"sight":)" + zeros + R"(,"up":)" +
                              zeros + R"(,"angle":)" + kZero + R"(,"pixel_culling":"25"})");
}

// Comparing the whole list catches a changed order as well as a getter that is called twice or
// left out.
TEST_F(Viewpoint, CaptureAsksTheCameraInOrder) {
  RecordingViewpoint camera;
  ZUNNavIndexViewpoint record;
  ASSERT_THAT(record.Reset(&camera, viewer_.GetSupport()), HResultIs(S_OK));
  EXPECT_EQ(camera.calls,
            (std::vector<std::string>{"origin", "sight", "up", "focus", "near", "far", "angle"}));
}

TEST_F(Viewpoint, NullArgumentsChangeNothing) {
  ZUNNavIndexViewpoint record;
  ASSERT_THAT(record.Reset(&viewer_), HResultIs(S_OK));
  // A value other than the 25 that a capture leaves, so a rejected Reset that still touched the
  // field would show.
  record.pixelCulling = 3;
  const ZUNNavIndexViewpoint before = record;
  // The cast gives the null its type, so that the overload taking a viewer is called.
  EXPECT_THAT(record.Reset(static_cast<KUV3DViewer*>(nullptr)), HResultIs(E_FAIL));
  EXPECT_THAT(record.Reset(nullptr, viewer_.GetSupport()), HResultIs(E_FAIL));
  // Compares raw bytes from the start of header to the end of pixelCulling. The range follows
  // declaration order, so a field declared outside these two would go unchecked.
  EXPECT_EQ(std::memcmp(&record.header, &before.header,
                        reinterpret_cast<const char*>(&record.pixelCulling + 1) -
                            reinterpret_cast<const char*>(&record.header)),
            0);
}

TEST_F(Viewpoint, SettingIsReadAtEachSerialisationAndKeptUntilTheNextCapture) {
  ZUNNavIndexViewpoint record;
  ASSERT_THAT(record.Reset(&viewer_), HResultIs(S_OK));
  const unsigned int ten = 10;
  // The setting is written as an array of one unsigned int, hence the address and the count.
  Settings()->WriteSetting("PixelCulling", &ten, 1);

  KUVOmxJsonObject json;
  // Planted to show that serialising empties the target first; if it stayed, the size below would
  // be 8.
  json.PutString("stale", "member");
  record.ToJsonString(json);
  EXPECT_EQ(json.Size(), 7);  // only the record's members remain
  KUVUnicodeString text;
  json.GetString("pixel_culling", text);
  EXPECT_EQ(text.str(), "10");
  EXPECT_EQ(record.pixelCulling, 10);

  // A copy serialises the same; the setting stays in the record until the next capture.
  ZUNNavIndexViewpoint copy(record);
  EXPECT_EQ(copy.pixelCulling, 10);
  EXPECT_EQ(copy.header, 0xFFFF0000u);
  EXPECT_EQ(Json(copy), Json(record));
  // The setting is still 10 here, yet the record returns to 25: a capture restores the default and
  // does not read the setting.
  ASSERT_THAT(record.Reset(&viewer_), HResultIs(S_OK));
  EXPECT_EQ(record.pixelCulling, 25);
  // Removed before the last serialisation, which would otherwise read 10 again and not match the
  // example.
  Settings()->RemoveSetting("PixelCulling");
  EXPECT_EQ(Json(record), kExample);
}

// Needs neither viewer nor settings, so it does without the fixture. The float nearest to 0.1 is
// about 0.100000001490116, which rounds to 0.10000000149012 at 14 decimals.
TEST(ViewpointText, NumberForms) {
  ZUNNavIndexViewpoint record;
  EXPECT_EQ(record.getJsonStringForInt(25).str(), "25");
  EXPECT_EQ(record.getJsonStringForInt(-3).str(), "-3");
  // Floats are widened to double before formatting.
  EXPECT_EQ(record.getJsonStringForReal(0.1F).str(), "0.10000000149012");
  EXPECT_EQ(record.getJsonStringForReal(1280.0F).str(), "1280.00000000000000");
  // These three values are exact in binary, so widening them adds no stray digits; the middle one
  // also covers the sign.
  float values[3] = {1.5F, -12.0F, 0.25F};
  EXPECT_EQ(record.getJsonStringForRealx3(values).ToString().str(),
            R"(["1.50000000000000","-12.00000000000000","0.25000000000000"])");
}

}  // namespace
