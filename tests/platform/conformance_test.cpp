// conformance_test.cpp — the conformance table (conformance_table.h) run
// against each of the platform's devices: the answer of every row, the
// state it leaves in the front end, and, on the devices that draw, the
// picture. Built twice: for the trace and software devices, and
// (RILLORA_CONFORMANCE_GL) for the OpenGL device in the OpenGL tests'
// program.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "conformance_table.h"
#include "d3d9/front_end.h"
#include "soft/soft_device.h"
#include "trace/trace_device.h"
#if RILLORA_CONFORMANCE_GL
#include "gl/gl_device.h"
#endif

namespace {

using conformance::Call;
using conformance::Leaves;
using conformance::Row;
using d3d9state::DeviceFrontEnd;
using d3d9state::DeviceState;

// Deleter for unique_ptr: it drops the test's reference through Release() instead of calling
// delete, so the device ends by its own reference count.
struct Releaser {
  void operator()(IUnknownLike* p) const {
    if (p != nullptr) p->Release();
  }
};

// Both drawing devices are made at this size, and Centre's index arithmetic relies on it.
constexpr int kWidth = conformance::kMinWidth;
constexpr int kHeight = conformance::kMinHeight;

// Each device: how to make one, and its centre pixel (0 for the trace
// device, which has no picture).
struct TraceTarget {
  using Device = trace::TraceDevice;
  // False switches off the picture checks below, so the 0 that Centre returns is never compared
  // with a colour.
  static constexpr bool kDraws = false;
  static Device* Make(std::string*) { return trace::TraceDevice::Create(); }
  static uint32_t Centre(const Device&) { return 0; }
};

struct SoftTarget {
  using Device = soft::SoftwareDevice;
  static constexpr bool kDraws = true;
  static Device* Make(std::string*) {
    // Ownership passes to the caller, which wraps the pointer with Releaser.
    auto* d = new soft::SoftwareDevice(kWidth, kHeight);
    d->SetThreadCount(2);
    return d;
  }
  // Treats Pixels() as rows of kWidth pixels with no gap between them. With a size of 8 by 8, for
  // example, the index would be 4 * 8 + 4 = 36.
  static uint32_t Centre(const Device& d) { return d.Pixels()[(kHeight / 2) * kWidth + kWidth / 2]; }
};

#if RILLORA_CONFORMANCE_GL
struct GlTarget {
  using Device = gl::GlDevice;
  static constexpr bool kDraws = true;
  // The one Make that passes reason on. A null device makes the test skip and print that text.
  static Device* Make(std::string* reason) {
    return gl::GlDevice::Create(kWidth, kHeight, gl::GlBackend::kSoftware, reason);
  }
  static uint32_t Centre(const Device& d) { return d.Pixels()[(kHeight / 2) * kWidth + kWidth / 2]; }
};
#endif

// Compares representations, not values: 0.0f and -0.0f count as different, and a NaN equals an
// identical NaN.
bool SameBytes(const void* a, const void* b, size_t n) { return std::memcmp(a, b, n) == 0; }

// Every value the Set* calls record.
bool SameState(const DeviceState& a, const DeviceState& b) {
  if (!SameBytes(a.render, b.render, sizeof a.render) || !SameBytes(a.stage, b.stage, sizeof a.stage) ||
      !SameBytes(a.sampler, b.sampler, sizeof a.sampler) || !SameBytes(&a.world, &b.world, sizeof a.world) ||
      !SameBytes(&a.view, &b.view, sizeof a.view) || !SameBytes(&a.projection, &b.projection, sizeof a.view) ||
      !SameBytes(&a.material, &b.material, sizeof a.material) || a.fvf != b.fvf || a.lights.size() != b.lights.size()) {
    return false;
  }
  // The light counts are already known to be equal, so finding every index of a in b proves that
  // both hold the same set; no second loop from b to a is needed.
  for (const auto& [index, slot] : a.lights) {
    const auto other = b.lights.find(index);
    if (other == b.lights.end() || other->second.enabled != slot.enabled ||
        !SameBytes(&other->second.light, &slot.light, sizeof slot.light)) {
      return false;
    }
  }
  return true;
}

// SameState does not look at streams and textures, so they are checked here. There is no earlier
// copy to compare with: the check expects every slot to be empty, and so holds only if nothing was
// bound before the refused call.
bool NoBindings(const DeviceFrontEnd& d) {
  for (UINT k = 0; k < d3d9state::kStreamCount; ++k) {
    if (d.StreamBuffer(k) != nullptr) return false;
  }
  for (DWORD k = 0; k < d3d9state::kSamplerCount; ++k) {
    if (d.BoundTexture(k) != nullptr) return false;
  }
  return true;
}

// These are the same seven calls that ExpectStored has cases for. A setter missing here would have
// its refused rows pass without any look at the state.
bool IsSetCall(Call call) {
  return call == Call::kSetRenderState || call == Call::kSetTextureStageState || call == Call::kSetSamplerState ||
         call == Call::kSetTexture || call == Call::kSetStreamSource || call == Call::kSetTransform ||
         call == Call::kSetLight;
}

// The value a kStored row recorded is where the front end keeps it.
void ExpectStored(const DeviceFrontEnd& d, const Row& row) {
  const DeviceState& s = d.State();
  const uint32_t* a = row.arg;
  switch (row.call) {
    case Call::kSetRenderState: EXPECT_EQ(s.render[a[0]], a[1]); break;
    case Call::kSetTextureStageState: EXPECT_EQ(s.stage[a[0]][a[1]], a[2]); break;
    case Call::kSetSamplerState: EXPECT_EQ(s.sampler[a[0]][a[1]], a[2]); break;
    case Call::kSetTexture: EXPECT_NE(d.BoundTexture(a[0]), nullptr); break;
    case Call::kSetStreamSource:
      EXPECT_NE(d.StreamBuffer(a[0]), nullptr);
      EXPECT_EQ(d.StreamOffset(a[0]), a[1]);
      EXPECT_EQ(d.StreamStride(a[0]), a[2]);
      break;
    // Only the first element of the world matrix is read, against a fixed 2.0, so a stored
    // transform row has to set the world matrix with that value.
    case Call::kSetTransform: EXPECT_EQ(s.world._11, 2.0f); break;
    case Call::kSetLight: {
      const auto slot = s.lights.find(a[0]);
      // Keeps the lines below from reading through end(). ASSERT returns from this helper only, so
      // the test goes on to the next row.
      ASSERT_NE(slot, s.lights.end());
      EXPECT_EQ(slot->second.light.Range, row.z);
      // Setting a light does not switch it on; in Direct3D 9 that is the work of LightEnable.
      EXPECT_FALSE(slot->second.enabled);
      break;
    }
    // A kStored row for a call without a case fails here instead of passing unchecked.
    default: ADD_FAILURE() << "no stored value to read for this call"; break;
  }
}

template <class Target>
class Conformance : public ::testing::Test {};

#if RILLORA_CONFORMANCE_GL
using Targets = ::testing::Types<GlTarget>;
#else
using Targets = ::testing::Types<TraceTarget, SoftTarget>;
#endif

struct TargetNames {
  template <class T>
  static std::string GetName(int) {
    // A type that matches neither test gets the final name, so a further target needs its own line
    // here or it is reported as OpenGL.
    if constexpr (std::is_same_v<T, TraceTarget>) return "Trace";
    if constexpr (std::is_same_v<T, SoftTarget>) return "Software";
    return "OpenGL";
  }
};

TYPED_TEST_SUITE(Conformance, Targets, TargetNames);

// Each row gets a fresh device, so no row depends on what an earlier one left and the table's
// order does not matter. The answer is checked first, then whatever row.leaves promises.
TYPED_TEST(Conformance, EveryRowOfTheTable) {
  using Device = typename TypeParam::Device;
  for (const Row& row : conformance::kRows) {
    SCOPED_TRACE(row.name);
    std::string reason;
    std::unique_ptr<Device, Releaser> device(TypeParam::Make(&reason));
    // GTEST_SKIP returns from the test body, so this ends the whole table, not just the current
    // row.
    if (device == nullptr) GTEST_SKIP() << "no device: " << reason;
    conformance::PrepareDevice(device.get());
    // A copy, taken after PrepareDevice so that its own settings do not show up as changes made by
    // the row.
    const DeviceState before = device->State();
    const conformance::Outcome outcome = conformance::RunRow(device.get(), row);
    // If the setup failed, the result says nothing about the call under test, so the run stops
    // here.
    ASSERT_FALSE(outcome.setupFailed);
    EXPECT_EQ(outcome.result, row.expected) << row.why;

    // The picture is read only for calls that can change it, and only on devices that have one.
    const bool draws = TypeParam::kDraws && (row.call == Call::kDraw || row.call == Call::kDrawFvf ||
                                             row.call == Call::kDrawLocked || row.call == Call::kClear);
    switch (row.leaves) {
      case Leaves::kNothing:
        if (IsSetCall(row.call)) {
          EXPECT_TRUE(SameState(before, device->State()));
          EXPECT_TRUE(NoBindings(*device));
        }
        if (row.call == Call::kLock || row.call == Call::kCreateVertexBuffer || row.call == Call::kCreateTexture) {
          EXPECT_FALSE(outcome.pointer) << "a refused call hands out a null pointer";
        }
        // A refused draw or clear must leave the centre pixel at the background colour.
        if (draws) {
          EXPECT_EQ(TypeParam::Centre(*device), conformance::kBackground);
        }
        break;
      case Leaves::kStored: ExpectStored(*device, row); break;
      // Shares the check below: a successful lock and a successful creation both have to hand out
      // a pointer.
      case Leaves::kMapped:
      case Leaves::kCreated: EXPECT_TRUE(outcome.pointer); break;
      case Leaves::kDrawn:
        if (draws) {
          EXPECT_EQ(TypeParam::Centre(*device), conformance::kTriangleColour);
        }
        break;
      case Leaves::kCleared:
        if (draws) {
          EXPECT_EQ(TypeParam::Centre(*device), conformance::kClearColour);
        }
        break;
    }
  }
}

#if !RILLORA_CONFORMANCE_GL
// The trace device records a draw's vertices as it read them: the table's
// accepted draws read all three.
TEST(ConformanceTrace, AcceptedDrawsRecordTheirVertices) {
  for (const Row& row : conformance::kRows) {
    if (row.leaves != Leaves::kDrawn) continue;
    SCOPED_TRACE(row.name);
    std::unique_ptr<trace::TraceDevice, Releaser> device(trace::TraceDevice::Create());
    conformance::PrepareDevice(device.get());
    ASSERT_EQ(conformance::RunRow(device.get(), row).result, D3D_OK);
    const std::vector<trace::TraceCall> draws = trace::CallsNamed(device->Calls(), "DrawPrimitive");
    // Whichever of the draw calls the row uses, the trace must hold exactly one DrawPrimitive
    // entry. Asserting it, and the vertex count, guards the indexing that follows.
    ASSERT_EQ(draws.size(), 1u);
    ASSERT_EQ(draws[0].vertices.size(), 3u);
    EXPECT_EQ(draws[0].vertices[2].Float(0), 3.0f);  // the third corner's x
  }
}
#endif

}  // namespace
