// Memory running out inside each exported operation: the n-th allocation of the calling thread
// fails, for every n until the operation runs through, and the operation gives its failure result
// instead of letting the exception out. The sanitizer build's leak check sees anything left behind.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <new>
#include <string>

#include "KUVTestHost.h"
#include "navindex/KUVNavigator.h"
#include "navindex/ZUNNavIndexV23DQueryParser.h"
#include "navindex/ZUNNavIndexV2AnswerView.h"
#include "navindex/ZUNNavIndexV2QueryServices.h"
#include "navindex/ZUNNavIndexViewpoint.h"
#include "sample_service.h"

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's own allocation functions still serve some of the runtime's calls, whose blocks
// the ones below then free (and the other way round): the same allocator underneath, but a
// mismatch to the sanitizer.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
  return "alloc_dealloc_mismatch=0";
}
#endif

namespace {

// Allocations of this thread left before one fails; negative: none fails.
thread_local long tFailAfter = -1;
thread_local bool tFailed = false;  // an allocation failed since the last reset

void* Allocate(std::size_t size) {
  if (tFailAfter == 0) {
    tFailAfter = -1;
    tFailed = true;
    throw std::bad_alloc();
  }
  if (tFailAfter > 0) --tFailAfter;
  if (void* block = std::malloc(size ? size : 1)) return block;
  throw std::bad_alloc();
}

}  // namespace

// The process's allocation functions, so that the library's allocations are counted too.
void* operator new(std::size_t size) {
  return Allocate(size);
}
void* operator new[](std::size_t size) {
  return Allocate(size);
}
void operator delete(void* block) noexcept {
  std::free(block);
}
void operator delete[](void* block) noexcept {
  std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
  std::free(block);
}
void operator delete[](void* block, std::size_t) noexcept {
  std::free(block);
}

namespace {

using kuvtest::MakeId;
using S = ZUNNavIndexV2QueryServices;

class AllocationFailure : public navtest::SampleServiceTest {
protected:
  // Runs operation with the 0th, 1st, 2nd ... allocation after its call of arm() failing, until
  // it runs through without a failure. operation prepares its inputs, calls arm() right before
  // the library's operation, and returns whether the result is the one owed (for a failure, or
  // for success when nothing failed). Nothing may be thrown.
  static void EveryAllocationFails(
      const char* name, const std::function<bool(const std::function<void()>& arm)>& operation) {
    // Every one of the first allocations, then every seventh: each try is an exchange with the
    // service, and the later allocations repeat the same few places.
    for (long n = 0; n < 100000; n += n < 64 ? 1 : 7) {
      tFailed = false;
      tFailAfter = -1;
      try {
        const bool sound = operation([n] { tFailAfter = n; });
        tFailAfter = -1;
        EXPECT_TRUE(sound) << name << ": wrong result with allocation " << n
                           << (tFailed ? " failing" : "");
        if (!tFailed) return;
      } catch (const std::exception& error) {
        tFailAfter = -1;
        ADD_FAILURE() << name << ": " << error.what() << " crossed the boundary at allocation "
                      << n;
        return;
      } catch (...) {
        tFailAfter = -1;
        ADD_FAILURE() << name << ": an exception crossed the boundary at allocation " << n;
        return;
      }
    }
    ADD_FAILURE() << name << ": did not run through";
  }

  kuvtest::ScopedConnection connection_{"", "tester"};
  kuvtest::ScopedArguments arguments_{{"Url", server_ ? server_->BaseUrl() : ""}};
};

class CountingVisitor : public ZUNNavIndexV2PathVisitor {
public:
  HRESULT VisitPath(const ZUNNavIndexV2PathView& path) override {
    ids += path.ids.size();
    return S_OK;
  }
  std::size_t ids = 0;
};

// Reads an entity's answer with the parser; true when the reading succeeded.
bool ReadsAnswer(KUVOmxHttpEntity* entity, queryType type) {
  if (!entity) return false;
  KUVIOmxInputStream* stream = nullptr;
  const HRESULT content = entity->GetContent(stream);
  entity->Release();
  if (FAILED(content) || !stream) return false;
  ZUNNavIndexV23DQueryParser parser(stream, nullptr, type);
  stream->Release();
  return SUCCEEDED(parser.ParseQueryResponse());
}

TEST_F(AllocationFailure, QueriesGiveNullOrAnAnswer) {
  const struct {
    const char* name;
    std::function<KUVOmxHttpEntity*(const std::function<void()>& arm)> query;
  } queries[] = {
      {"expand",
       [](const auto& arm) {
         const KUVListValKUVPLMID roots = kuvtest::MakeIdList({MakeId("BIKE")});
         arm();
         return S::Query3DQuorviV2(roots, 1, nullptr);
       }},
      {"ray",
       [](const auto& arm) {
         const KUVListValKUVPLMID roots = kuvtest::MakeIdList({MakeId("BIKE")});
         KUVMathPoint origin(0.56, 0, 3);
         KUVMathVector down(0, 0, -1);
         arm();
         return S::QueryRayQuorviV2(roots, down, origin, nullptr);
       }},
      {"sphere",
       [](const auto& arm) {
         const KUVListValKUVPLMID roots = kuvtest::MakeIdList({MakeId("BIKE")});
         const KUVUnicodeString mode("intersect");
         const KUVUnicodeString kind("SphereQuery");
         arm();
         return S::QueryVolumicOnQuorviV2(roots, {0, 0, 0.5}, 0.3, mode, {}, {},
                                          KUVMathTransformation(), KUVPLMID(), 0.0, nullptr, kind);
       }},
      {"bounding box",
       [](const auto& arm) {
         const KUVListValKUVPLMID roots = kuvtest::MakeIdList({MakeId("BIKE")});
         arm();
         return S::QueryBoundingBoxQuorviV2(roots);
       }},
      {"explore",
       [](const auto& arm) {
         KUVListValKUVUnicodeString ids;
         ids.Append("PEDAL");
         const KUVPLMID root = MakeId("BIKE");
         arm();
         return S::QueryExploreInContextQuorviV2(root, ids, nullptr);
       }},
      {"frustum",
       [](const auto& arm) {
         const KUVListValKUVPLMID roots = kuvtest::MakeIdList({MakeId("BIKE")});
         KUV3DViewpoint camera;
         camera.SetCamera({0, 4, 0.6F}, {0, -1, 0}, {0, 0, 1});
         camera.SetViewAngle(0.8F);
         KUVSupport screen;
         screen.SetSize(640, 480);
         ZUNNavIndexViewpoint viewpoint;
         viewpoint.Reset(&camera, screen);
         arm();
         return S::QueryRefreshVisuQuorviV2(roots, &viewpoint, nullptr);
       }},
  };
  for (const auto& q : queries) {
    EveryAllocationFails(q.name, [&](const std::function<void()>& arm) {
      KUVOmxHttpEntity* entity = q.query(arm);
      tFailAfter = -1;
      if (entity) entity->Release();
      return true;  // null, the failure result, or an entity
    });
    // Once through, the answer reads; and the reading itself survives failures too.
    EXPECT_TRUE(ReadsAnswer(q.query([] {}), NavIndexQuery3D)) << q.name;
    // The query runs through; the allocations of the reading fail. The answer's stream, with a
    // reference for the reading, or null.
    const auto answerStream = [&q]() -> KUVIOmxInputStream* {
      KUVOmxHttpEntity* entity = q.query([] {});
      if (!entity) return nullptr;
      KUVIOmxInputStream* stream = nullptr;
      entity->GetContent(stream);
      entity->Release();
      return stream;
    };
    const auto sound = [](HRESULT result) {
      return SUCCEEDED(result) || result == E_OUTOFMEMORY || result == E_FAIL;
    };
    EveryAllocationFails(q.name, [&](const std::function<void()>& arm) {
      KUVIOmxInputStream* stream = answerStream();
      if (!stream) return false;
      arm();
      ZUNNavIndexV23DQueryParser parser(stream, nullptr, NavIndexQuery3D);
      stream->Release();
      const HRESULT result = parser.ParseQueryResponse();
      tFailAfter = -1;
      return sound(result);
    });
    // And the view reading, with its walk over the paths.
    EveryAllocationFails(q.name, [&](const std::function<void()>& arm) {
      KUVIOmxInputStream* stream = answerStream();
      if (!stream) return false;
      arm();
      ZUNNavIndexV2AnswerView answer;
      const HRESULT read = answer.Read(stream, NavIndexQuery3D);
      CountingVisitor visitor;
      const HRESULT walked = answer.ForEachPath(visitor);
      tFailAfter = -1;
      return sound(read) && sound(walked) && stream == nullptr;
    });
  }
}

TEST_F(AllocationFailure, NavigationServicesGiveTheirFailureResults) {
  EveryAllocationFails("GetLastIndexUpdateDate", [](const std::function<void()>& arm) {
    unsigned long long date = 7;
    arm();
    const HRESULT result = S::GetLastIndexUpdateDate(date);
    return SUCCEEDED(result) ? date == 1766448000ULL : date == 7;
  });
  EveryAllocationFails("GetBoundingBoxAndCount", [](const std::function<void()>& arm) {
    KUVMathPoint low(9, 9, 9);
    KUVMathPoint high(9, 9, 9);
    const KUVPLMID path = kuvtest::MakePath({"BIKE", "BIKE.FRONTWHEEL"});
    arm();
    const HRESULT result = S::GetBoundingBoxAndCount(path, low, high, 0);
    tFailAfter = -1;
    return SUCCEEDED(result) ? high.z > low.z : low == KUVMathPoint(9, 9, 9);
  });
  EveryAllocationFails("AreAllRootsIndexed", [](const std::function<void()>& arm) {
    auto* component = new KUVPLMComponentObject(MakeId("BIKE"));
    KUVBaseUnknown_var root = KUVBaseUnknown_var::Attach(new KUVImmOccurrence(component, nullptr));
    component->Release();
    unsigned char indexed = 9;
    arm();
    S::AreAllRootsIndexed(root, indexed);
    tFailAfter = -1;
    return indexed == 0 || indexed == 1;
  });
  EveryAllocationFails("FetchAttributesValues", [](const std::function<void()>& arm) {
    KUVListValKUVUnicodeString names;
    names.Append("material");
    const KUVListValKUVPLMID ids = kuvtest::MakeIdList({MakeId("SADDLE")});
    arm();
    KUVOmxHttpEntity* entity = S::FetchAttributesValues(ids, names);
    tFailAfter = -1;
    if (!entity) return true;
    KUVIOmxInputStream* stream = nullptr;
    entity->GetContent(stream);
    entity->Release();
    if (!stream) return true;
    KUVListValKUVUnicodeString values;
    ZUNNavIndexV23DQueryParser parser(stream, nullptr, NavIndexQuery3D);
    stream->Release();
    const HRESULT result = parser.ParseQuerytoPLMIDs(values);
    return SUCCEEDED(result) || result == E_OUTOFMEMORY || result == E_FAIL;
  });
}

}  // namespace
