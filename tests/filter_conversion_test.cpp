// Filter conversion for an occurrence and the grouping services, with fakes of the converter and
// of tag-based navigation whose references must all come back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KUVTestMatchers.h"
#include "navindex/KUVDialogs.h"
#include "navindex/KUVFilterConverter.h"
#include "navindex/KUVMsgCatalog.h"
#include "navindex/KUVNavigator.h"
#include "navindex/KUVTagNavigation.h"
#include "navindex/ZUNNavIndexV2QueryServices.h"

namespace {

using kuvtest::HResultIs;
using S = ZUNNavIndexV2QueryServices;

// Hands back a preset filter and preset message keys and records what it was asked to convert. Its
// raw filter pointers add no references, so the counts the tests compare are those of the code
// under test.
class FakeConverter : public KUVIPLMFilterConverter {
public:
  FakeConverter(KUVIPLMQuorviV2Filter* result, std::vector<const char*> keys)
      : result_(result), keys_(std::move(keys)) {}
  HRESULT Convert(KUVBaseUnknown* filter) override {
    converted = filter;
    return S_OK;
  }
  HRESULT GetQuorviV2Filter(KUVIPLMQuorviV2Filter_var& filter) override {
    // The handle takes a reference of its own, so result_ remains the test's to release. With a
    // null result_ the call still reports S_OK, with an empty handle.
    filter = KUVIPLMQuorviV2Filter_var(result_);
    return S_OK;
  }
  KUVListValKUVString GetMessageKeys() override {
    KUVListValKUVString keys;
    for (const char* key : keys_) keys.Append(key);
    return keys;
  }
  KUVBaseUnknown* converted = nullptr;

private:
  KUVIPLMQuorviV2Filter* result_;
  std::vector<const char*> keys_;
};

// Registers a converter factory, captures notifications, and undoes both.
class FilterConversion : public testing::Test {
protected:
  // Replaces the notification sink with one that collects into shown_, and fills the catalog with
  // three known keys; NOPE, used in a case below, is left undefined on purpose.
  FilterConversion() {
    previousSink_ =
        KUVSetNotificationSink([this](const KUVNotification& n) { shown_.push_back(n); });
    KUVMsgCatalog::SetMessage("KUVImmExpandAcceleratorCmd", "K1", "A");
    KUVMsgCatalog::SetMessage("KUVImmExpandAcceleratorCmd", "K2", "B");
    KUVMsgCatalog::SetMessage("KUVImmExpandAcceleratorCmd", "EMPTY", "");
  }
  ~FilterConversion() override {
    // The factory and the sink hold lambdas that use this object, so both are removed before it
    // goes away.
    KUVPLMFilterConverterService::SetFactory({});
    KUVSetNotificationSink(std::move(previousSink_));
    KUVMsgCatalog::ClearCatalog("KUVImmExpandAcceleratorCmd");
    if (converter_) converter_->Release();
  }

  // Makes a converter with one reference held by the fixture. converter_ is overwritten, so a test
  // that calls this again must first release the old one.
  void UseConverter(KUVIPLMQuorviV2Filter* result, std::vector<const char*> keys) {
    converter_ = new FakeConverter(result, std::move(keys));
    KUVPLMFilterConverterService::SetFactory([this] {
      // Each caller gets a reference of its own to release, so the count is back at 1 after a
      // balanced conversion.
      converter_->AddRef();
      return converter_;
    });
  }

  FakeConverter* converter_ = nullptr;
  std::vector<KUVNotification> shown_;
  KUVNotificationSink previousSink_;
};

// One notification carries all messages. The expected texts follow one rule: two line breaks go
// before a message only if the text so far is not empty. EMPTY, K2 thus gives B alone, while K1,
// NOPE, K2 gives A, two breaks, nothing, two breaks, B.
TEST_F(FilterConversion, MessagesAreShownThenTheConvertedFilterIsSet) {
  struct Case {
    const char* name;
    std::vector<const char*> keys;
    const char* text;  // null: no notification
  };
  const Case cases[] = {
      {"two messages", {"K1", "K2"}, "A\n\nB"},
      {"one message", {"K2"}, "B"},
      {"empty first message", {"EMPTY", "K2"}, "B"},
      {"unknown key gives the empty default", {"K1", "NOPE", "K2"}, "A\n\n\n\nB"},
      {"no message", {}, nullptr},
  };
  for (const Case& c : cases) {
    auto* current = new KUVIPLMQuorviV2Filter();
    auto* converted = new KUVIPLMQuorviV2Filter();
    auto* occurrence = new KUVImmOccurrence(nullptr, current);
    UseConverter(converted, c.keys);
    const unsigned long currentRefs = current->RefCount();
    shown_.clear();

    S::ConvertAndSetFilterToOccurrence(occurrence);

    EXPECT_EQ(converter_->converted, current) << c.name;
    EXPECT_EQ(occurrence->GetQuorviV2Filter(), converted) << c.name;
    ASSERT_EQ(shown_.size(), c.text ? 1u : 0u) << c.name;
    if (c.text) {
      EXPECT_EQ(shown_[0].message.str(), c.text) << c.name;
      EXPECT_EQ(shown_[0].name.str(), "POPUP");
      EXPECT_EQ(shown_[0].style, 0x4000);
      EXPECT_TRUE(shown_[0].title.IsEmpty());
    }
    // Only the occurrence keeps references: to its own filter and to the converted one.
    EXPECT_EQ(current->RefCount(), currentRefs) << c.name;
    // One reference from creation here and one held by the occurrence, whose Release below leaves
    // 1.
    EXPECT_EQ(converted->RefCount(), 2u) << c.name;
    EXPECT_EQ(converter_->RefCount(), 1u) << c.name;
    occurrence->Release();
    EXPECT_EQ(converted->RefCount(), 1u) << c.name;
    EXPECT_EQ(current->RefCount(), 1u) << c.name;
    converted->Release();
    current->Release();
    converter_->Release();
    converter_ = nullptr;
  }
}

// A converter may succeed and yet give no filter; null is then set on the occurrence. The count of
// set calls is checked as well, because a null read back could also mean that nothing was ever
// set.
TEST_F(FilterConversion, ConverterWithoutFilterStillSetsNull) {
  auto* current = new KUVIPLMQuorviV2Filter();
  auto* occurrence = new KUVImmOccurrence(nullptr, current);
  UseConverter(nullptr, {});
  S::ConvertAndSetFilterToOccurrence(occurrence);
  EXPECT_EQ(occurrence->QuorviV2FilterSetCount(), 1);
  EXPECT_EQ(occurrence->GetQuorviV2Filter(), nullptr);
  occurrence->Release();
  current->Release();
}

TEST_F(FilterConversion, NothingHappensWithoutFilterConverterOrTarget) {
  auto* current = new KUVIPLMQuorviV2Filter();
  auto* converted = new KUVIPLMQuorviV2Filter();

  // No current filter: the converter is not even asked for.
  auto* unfiltered = new KUVImmOccurrence(nullptr, nullptr);
  UseConverter(converted, {"K1"});
  S::ConvertAndSetFilterToOccurrence(unfiltered);
  // Still null, so Convert was not called.
  EXPECT_EQ(converter_->converted, nullptr);
  EXPECT_EQ(unfiltered->QuorviV2FilterSetCount(), 0);

  // An occurrence that cannot carry an index filter still shows the messages.
  auto* noTarget = new KUVImmOccurrence(nullptr, current, {true, true, false});
  // The conversion runs, as the message shows, but its result has nowhere to go.
  S::ConvertAndSetFilterToOccurrence(noTarget);
  EXPECT_EQ(noTarget->QuorviV2FilterSetCount(), 0);
  // shown_ is not cleared in this test, so 1 in total also means that the unfiltered occurrence
  // showed nothing.
  EXPECT_EQ(shown_.size(), 1u);

  // No converter registered.
  KUVPLMFilterConverterService::SetFactory({});
  auto* occurrence = new KUVImmOccurrence(nullptr, current);
  S::ConvertAndSetFilterToOccurrence(occurrence);
  EXPECT_EQ(occurrence->QuorviV2FilterSetCount(), 0);
  S::ConvertAndSetFilterToOccurrence(nullptr);

  // The occurrences go first, so that the counts below are the creation references alone.
  for (KUVImmOccurrence* o : {unfiltered, noTarget, occurrence}) o->Release();
  EXPECT_EQ(current->RefCount(), 1u);
  EXPECT_EQ(converted->RefCount(), 1u);
  current->Release();
  converted->Release();
}

// ---- Grouping -----------------------------------------------------------------------------------

class FakeBuilder : public ZUNITBNGroupingQuorviV2Builder {
public:
  HRESULT Initialize(KUVListPtrKUVBaseUnknown& objects, int optionIn,
                     KUVIPLMQuorviV2Filter* filterIn, const KUVGroupingCriteria& first,
                     const KUVGroupingCriteria& second,
                     const KUVGroupingCriteria& criteriaIn) override {
    objectCount = objects.Size();
    option = optionIn;
    filter = filterIn;
    firstPairs = first;
    secondPairs = second;
    criteria = criteriaIn;
    return S_OK;
  }
  // Minus one cannot be a list size, so it means that Initialize was not called.
  int objectCount = -1;
  int option = 0;
  KUVIPLMQuorviV2Filter* filter = nullptr;
  KUVGroupingCriteria firstPairs, secondPairs, criteria;
};

class FakeGroupedObject : public ZUNITBNGroupedObject {
public:
  explicit FakeGroupedObject(KUVGroupingCriteria criteria) : criteria_(std::move(criteria)) {}
  unsigned char AreGroupingCriteriaDefined() override { return criteria_.IsEmpty() ? 0 : 1; }
  HRESULT GetGroupingCriteria(KUVGroupingCriteria& criteria) override {
    // Appends to the caller's list, so only a list that starts empty ends up equal to criteria_.
    for (const auto& pair : criteria_) criteria.Append(pair);
    return S_OK;
  }

private:
  KUVGroupingCriteria criteria_;
};

class FakeFactory : public ZUNITBNFactory {
public:
  FakeFactory(FakeGroupedObject* grouped, bool makesBuilders)
      : grouped_(grouped), makesBuilders_(makesBuilders) {}
  HRESULT GetGroupedObject(ZUNITBNGroupedObject_var& object) override {
    object = ZUNITBNGroupedObject_var(grouped_);
    return S_OK;
  }
  HRESULT CreateGroupingQuorviV2Builder(ZUNITBNGroupingQuorviV2Builder_var& builder) override {
    ++buildersMade;
    // Attach takes over the reference from new, which leaves the caller's handle with a count of
    // 1; a plain handle would add a second one that nobody releases. Without a builder the result
    // is still S_OK, so the code under test has to look at the handle too.
    if (makesBuilders_) builder = ZUNITBNGroupingQuorviV2Builder_var::Attach(new FakeBuilder());
    return S_OK;
  }
  int buildersMade = 0;

private:
  FakeGroupedObject* grouped_;
  bool makesBuilders_;
};

class Grouping : public testing::Test {
protected:
  // The factory function uses this object, so it goes first; factory_ borrows grouped_, so
  // grouped_ is released last.
  ~Grouping() override {
    ZUNTBNServices::SetFactory({});
    if (factory_) factory_->Release();
    if (grouped_) grouped_->Release();
  }
  void Use(KUVGroupingCriteria criteria, bool makesBuilders) {
    grouped_ = new FakeGroupedObject(std::move(criteria));
    factory_ = new FakeFactory(grouped_, makesBuilders);
    ZUNTBNServices::SetFactory([this] {
      factory_->AddRef();
      return factory_;
    });
  }
  static KUVGroupingCriteria Criteria() {
    KUVGroupingCriteria criteria;
    criteria.Append({"Color", "Red"});
    return criteria;
  }
  FakeGroupedObject* grouped_ = nullptr;
  FakeFactory* factory_ = nullptr;
};

TEST_F(Grouping, BuilderIsMadeAndInitialisedWhenCriteriaExist) {
  Use(Criteria(), true);
  EXPECT_EQ(S::AreGroupingCriteriaDefinedForRootOfCurrentWindow(), 1);
  KUVListPtrKUVBaseUnknown objects;
  objects.Append(nullptr);
  auto* filter = new KUVIPLMQuorviV2Filter();
  KUVGroupingCriteria first;
  first.Append({"a", "b"});
  const KUVGroupingCriteria second;
  ZUNITBNGroupingQuorviV2Builder_var builder;
  EXPECT_THAT(S::GetGroupingQuorviV2Builder(objects, 3, filter, first, second, builder),
              HResultIs(S_OK));
  ASSERT_FALSE(builder.IsNull());
  auto* made = dynamic_cast<FakeBuilder*>(builder.get());
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->objectCount, 1);
  EXPECT_EQ(made->option, 3);
  EXPECT_EQ(made->filter, filter);
  EXPECT_EQ(made->firstPairs, first);
  // These come from the grouped object, not from the lists the caller passed.
  EXPECT_EQ(made->criteria, Criteria());
  EXPECT_EQ(builder->RefCount(), 1u);  // the caller's handle holds the only reference
  builder.Reset();
  filter->Release();
  EXPECT_EQ(factory_->RefCount(), 1u);
  EXPECT_EQ(grouped_->RefCount(), 1u);
}

// Without a factory or without criteria the request is refused as invalid. With criteria but no
// builder the failure is E_FAIL, and the criteria still count as defined.
TEST_F(Grouping, Refusals) {
  KUVListPtrKUVBaseUnknown objects;
  const KUVGroupingCriteria none;
  struct Case {
    const char* name;
    bool factory;
    KUVGroupingCriteria criteria;
    bool makesBuilders;
    HRESULT result;
    unsigned char defined;
  };
  const Case cases[] = {
      {"no factory", false, {}, true, E_INVALIDARG, 0},
      {"no criteria", true, {}, true, E_INVALIDARG, 0},
      {"no builder made", true, Criteria(), false, E_FAIL, 1},
  };
  for (const Case& c : cases) {
    if (c.factory) Use(c.criteria, c.makesBuilders);
    EXPECT_EQ(S::AreGroupingCriteriaDefinedForRootOfCurrentWindow(), c.defined) << c.name;
    ZUNITBNGroupingQuorviV2Builder_var builder;
    EXPECT_THAT(S::GetGroupingQuorviV2Builder(objects, 0, nullptr, none, none, builder),
                HResultIs(c.result))
        << c.name;
    EXPECT_TRUE(builder.IsNull()) << c.name;
    // Clears the registration before its objects are released, and leaves the next row without a
    // factory unless it calls Use.
    ZUNTBNServices::SetFactory({});
    if (factory_) {
      EXPECT_EQ(factory_->RefCount(), 1u) << c.name;
      factory_->Release();
      grouped_->Release();
      // Reset so that the fixture's destructor does not release them a second time.
      factory_ = nullptr;
      grouped_ = nullptr;
    }
  }
}

// A handle that is already filled is refused before the factory is asked for a builder. The held
// one stays in place, and its object count of -1 shows that it was not initialised either.
TEST_F(Grouping, HeldBuilderIsRefusedWithoutMakingAnother) {
  Use(Criteria(), true);
  KUVListPtrKUVBaseUnknown objects;
  const KUVGroupingCriteria none;
  auto* held = new FakeBuilder();
  ZUNITBNGroupingQuorviV2Builder_var builder = ZUNITBNGroupingQuorviV2Builder_var::Attach(held);
  EXPECT_THAT(S::GetGroupingQuorviV2Builder(objects, 0, nullptr, none, none, builder),
              HResultIs(E_INVALIDARG));
  EXPECT_EQ(builder.get(), held);
  EXPECT_EQ(held->objectCount, -1);
  EXPECT_EQ(factory_->buildersMade, 0);
}

}  // namespace
