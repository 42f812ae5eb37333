// Cloud detection, connection look-ups, tenant and the service addresses. The variables
// WBXNav_CloudOnPremise and QB_ONLINE_INSTANCE are read once per process, so the suites that need
// them set run as ctest entries of their own with that environment (see tests/CMakeLists.txt).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "KUVTestHost.h"
#include "KUVTestMatchers.h"
#include "query_services_access.h"

namespace {

using kuvtest::HResultIs;

// Composes the address into a string that already holds text, so a call that appended to it or
// left it alone would show in the comparison. The check is an EXPECT because an ASSERT returns
// without a value and cannot stand in a function that returns a string.
std::string Address(const char* service) {
  KUVUnicodeString url("previous");
  EXPECT_THAT(QueryServices::GetQVWebServiceUrl(service, url), HResultIs(S_OK));
  return url.str();
}

std::string FetchAddress(const char* service) {
  KUVUnicodeString url("previous");
  EXPECT_THAT(QueryServices::GetQVWebServiceFetchUrl(service, url), HResultIs(S_OK));
  return url.str();
}

// Skips the test unless the environment fits; a null value means the variable must be unset.
// GTEST_SKIP returns from the enclosing function, so the macro belongs directly in a test body,
// and the name must be a string literal because it is joined to the neighbouring literals.
#define REQUIRE_VARIABLE(name, value)       \
  if (!kuvtest::EnvironmentIs(name, value)) \
  GTEST_SKIP() << "needs " name " = " << (value ? value : "unset")

// Each test runs in a process of its own: the first address of this one is the process's first.
TEST(Address, WithoutSecurityContextTheAssertionHookHearsOnceWhy) {
  const kuvtest::AssertionRecorder recorder;
  const kuvtest::ScopedArguments arguments({{"Url", "https://B"}});
  // Both kinds of address are asked for without a connection, yet they share one report.
  Address("progressiveexpand/v2");
  FetchAddress("fetch/v2");
  {
    // A connection that comes and goes does not rearm the report: the call after this block adds
    // nothing.
    const kuvtest::ScopedConnection connection("S", "U");
    Address("progressiveexpand/v2");
  }
  Address("progressiveexpand/v2");
  ASSERT_EQ(recorder.Reports().size(), 1U);
  EXPECT_EQ(recorder.Reports()[0].message,
            "requests are sent without a security context: no connection service is registered "
            "(KUVPLMComponentServices::SetConnectionService)");
}

// Runs each row through both address functions and GetTenant. The rows fix the rules: a missing
// Url leaves a path that starts with a slash, a missing or empty tenant becomes OnPremise, and a
// missing connection leaves the SecurityContext parameter in place without a value.
TEST(Address, ComposedFromUrlSecurityContextAndTenant) {
  REQUIRE_VARIABLE("QB_ONLINE_INSTANCE", nullptr);
  struct Case {
    const char* name;
    std::vector<HLMSysApplicationArguments::Argument> arguments;
    bool connected;
    const char* securityContext;
    std::string expected;       // of "progressiveexpand/v2"
    std::string expectedFetch;  // of "fetch/v2"
    const char* tenant;         // _GetTenant
  };
  const Case cases[] = {
      {"all given",
       {{"Url", "https://B"}, {"tenant", "T"}},
       true,
       "S",
       "https://B/qvservlet/progressiveexpand/v2?output_format=qvjson&SecurityContext=S&tenant=T",
       "https://B/qvservlet/fetch/v2?SecurityContext=S&tenant=T",
       "T"},
      {"no tenant: OnPremise",
       {{"Url", "https://B"}},
       true,
       "S",
       "https://B/qvservlet/progressiveexpand/"
       "v2?output_format=qvjson&SecurityContext=S&tenant=OnPremise",
       "https://B/qvservlet/fetch/v2?SecurityContext=S&tenant=OnPremise",
       "OnPremise"},
      {"no connection: empty security context",
       {{"Url", "https://B"}},
       false,
       "",
       "https://B/qvservlet/progressiveexpand/"
       "v2?output_format=qvjson&SecurityContext=&tenant=OnPremise",
       "https://B/qvservlet/fetch/v2?SecurityContext=&tenant=OnPremise",
       "OnPremise"},
      {"no Url",
       {{"tenant", "T"}},
       true,
       "S",
       "/qvservlet/progressiveexpand/v2?output_format=qvjson&SecurityContext=S&tenant=T",
       "/qvservlet/fetch/v2?SecurityContext=S&tenant=T",
       "T"},
      {"empty tenant argument",
       {{"Url", "https://B"}, {"tenant", ""}},
       true,
       "S",
       "https://B/qvservlet/progressiveexpand/"
       "v2?output_format=qvjson&SecurityContext=S&tenant=OnPremise",
       "https://B/qvservlet/fetch/v2?SecurityContext=S&tenant=OnPremise",
       "OnPremise"},
      // Values that could change the address are percent-encoded; plain ones are untouched.
      {"encoded values",
       {{"Url", "https://B"}, {"tenant", "t&x=1 #\xC3\xA9"}},
       true,
       "Designer.Bike Workshop.Default&tenant=evil",
       "https://B/qvservlet/progressiveexpand/v2?output_format=qvjson&SecurityContext="
       "Designer.Bike%20Workshop.Default%26tenant%3Devil&tenant=t%26x%3D1%20%23%C3%A9",
       "https://B/qvservlet/fetch/v2?SecurityContext="
       "Designer.Bike%20Workshop.Default%26tenant%3Devil&tenant=t%26x%3D1%20%23%C3%A9",
       "t&x=1 #\xC3\xA9"},
  };
  for (const Case& c : cases) {
    const kuvtest::ScopedArguments arguments(c.arguments);
    // An optional lets the connection be made conditionally and still live through the three
    // checks; a local inside the if would be gone before the first.
    std::optional<kuvtest::ScopedConnection> connection;
    if (c.connected) connection.emplace(c.securityContext, "U");
    EXPECT_EQ(Address("progressiveexpand/v2"), c.expected) << c.name;
    EXPECT_EQ(FetchAddress("fetch/v2"), c.expectedFetch) << c.name;
    // The tenant comes back unencoded: t&x=1 stays as it is here and becomes t%26x%3D1 only inside
    // the addresses.
    EXPECT_EQ(QueryServices::GetTenant().str(), c.tenant) << c.name;
  }
}

// The tenant argument is preferred, then the variable; neither half of the test ends at OnPremise.
// No connection is made here, so SecurityContext stays empty.
TEST(AddressWithOnlineInstance, TenantFallsBackToTheVariable) {
  REQUIRE_VARIABLE("QB_ONLINE_INSTANCE", "R1");
  {
    const kuvtest::ScopedArguments arguments({{"Url", "B"}});
    EXPECT_EQ(Address("progressiveexpand/v2"),
              "B/qvservlet/progressiveexpand/v2?output_format=qvjson&SecurityContext=&tenant=R1");
    EXPECT_EQ(FetchAddress("fetch/v2"), "B/qvservlet/fetch/v2?SecurityContext=&tenant=R1");
    EXPECT_EQ(QueryServices::GetTenant().str(), "R1");
  }
  // A "tenant" argument wins over the variable.
  const kuvtest::ScopedArguments arguments({{"Url", "B"}, {"tenant", "T"}});
  EXPECT_EQ(Address("progressiveexpand/v2"),
            "B/qvservlet/progressiveexpand/v2?output_format=qvjson&SecurityContext=&tenant=T");
  EXPECT_EQ(QueryServices::GetTenant().str(), "T");
}

// The order of the steps matters: the answer turns to 1 at the first cloud tenant and stays there,
// so the checks for 0 have to come first, and nothing earlier in the process may have asked with a
// cloud tenant set.
TEST(CloudEnvironment, FollowsTheTenantAndStaysOnceSet) {
  REQUIRE_VARIABLE("WBXNav_CloudOnPremise", nullptr);
  HLMSysSetCurrentTenantData(nullptr);
  EXPECT_EQ(ZUNNavIndexV2QueryServices::IsCloudEnvironment(), 0);
  const HLMSysTenantData onPremise("T", false);
  HLMSysSetCurrentTenantData(&onPremise);
  EXPECT_EQ(ZUNNavIndexV2QueryServices::IsCloudEnvironment(), 0);
  const HLMSysTenantData cloud("T", true);
  HLMSysSetCurrentTenantData(&cloud);
  EXPECT_EQ(ZUNNavIndexV2QueryServices::IsCloudEnvironment(), 1);
  // This tenant gave 0 before; the 1 now comes from the remembered state.
  HLMSysSetCurrentTenantData(&onPremise);
  EXPECT_EQ(ZUNNavIndexV2QueryServices::IsCloudEnvironment(), 1);
  // The tenants are locals, so the global setting is cleared before they go out of scope.
  HLMSysSetCurrentTenantData(nullptr);
}

// The tenant is on-premise, the kind that gives 0 in the test above, so the 1 has to come from the
// variable.
TEST(CloudOnPremise, VariableAtLoadMeansCloud) {
  REQUIRE_VARIABLE("WBXNav_CloudOnPremise", "");
  const HLMSysTenantData onPremise("T", false);
  HLMSysSetCurrentTenantData(&onPremise);
  EXPECT_EQ(ZUNNavIndexV2QueryServices::IsCloudEnvironment(), 1);
  HLMSysSetCurrentTenantData(nullptr);
}

// Instances that answer E_FAIL are passed over, and the first one with S_OK decides even if it has
// no usable context: without a parameters object the call succeeds with an empty text, while
// parameters that lack the value make it fail.
TEST(Connection, FirstConnectedInstanceGivesSecurityContextAndUser) {
  using Instance = kuvtest::ScopedConnection::Instance;
  struct Case {
    const char* name;
    std::vector<Instance> instances;
    HRESULT result;
    const char* securityContext;
  };
  const Case cases[] = {
      {"first connected instance",
       {{E_FAIL, "not me", "x", true}, {S_OK, "S2", "U2", true}, {S_OK, "S3", "U3", true}},
       S_OK,
       "S2"},
      {"no connected instance", {{E_FAIL, "S", "U", true}}, E_FAIL, ""},
      {"no instance at all", {}, E_FAIL, ""},
      {"instance without parameters", {{S_OK, std::nullopt, std::nullopt, false}}, S_OK, ""},
      {"parameter not set", {{S_OK, std::nullopt, std::nullopt, true}}, E_FAIL, ""},
  };
  for (const Case& c : cases) {
    const kuvtest::ScopedConnection connection(c.instances);
    // Failing rows expect an empty string, so the old text must go even when the call fails.
    KUVUnicodeString securityContext("previous");
    EXPECT_THAT(QueryServices::GetCurrentSecurityContext(securityContext), HResultIs(c.result))
        << c.name;
    EXPECT_EQ(securityContext.str(), c.securityContext) << c.name;
  }
  const kuvtest::ScopedConnection connection("S", "U");
  KUVUnicodeString user;
  EXPECT_THAT(QueryServices::GetCurrentUserId(user), HResultIs(S_OK));
  EXPECT_EQ(user.str(), "U");
}

TEST(Connection, NoServiceFails) {
  KUVUnicodeString text("previous");
  EXPECT_THAT(QueryServices::GetCurrentSecurityContext(text), HResultIs(E_FAIL));
  EXPECT_EQ(text.str(), "");
  EXPECT_THAT(QueryServices::GetCurrentUserId(text), HResultIs(E_FAIL));
  // Starts as null because a pointer that already holds an instance is refused with E_INVALIDARG,
  // which would hide the E_FAIL wanted here.
  KUVIPLMCompConnectionInstance* instance = nullptr;
  EXPECT_THAT(QueryServices::GetConnectedInstance(&instance), HResultIs(E_FAIL));
  EXPECT_EQ(instance, nullptr);
}

TEST(Connection, ConnectedInstanceGoesToTheCallerAndEveryOtherReferenceIsReleased) {
  auto* parameters = new KUVPLMConnectionParameters();
  parameters->SetParameterValue(SECURITY_CONTEXT, "S");
  auto* offline = new KUVPLMConnectionInstance(E_FAIL, parameters);
  auto* online = new KUVPLMConnectionInstance(S_OK, parameters);
  auto* service = new KUVPLMConnectionService();
  // A null entry and a failing instance come first, so the search has to pass over both to reach
  // the connected one.
  service->AddInstance(nullptr);
  service->AddInstance(offline);
  service->AddInstance(online);
  KUVPLMComponentServices::SetConnectionService(service);
  // The counts are taken after the set-up, so the checks do not depend on how many references the
  // service and the instances hold themselves.
  const unsigned long onlineRefs = online->RefCount();
  const unsigned long offlineRefs = offline->RefCount();
  const unsigned long parameterRefs = parameters->RefCount();
  const unsigned long serviceRefs = service->RefCount();

  KUVUnicodeString text;
  EXPECT_THAT(QueryServices::GetCurrentSecurityContext(text), HResultIs(S_OK));
  EXPECT_EQ(text.str(), "S");

  KUVIPLMCompConnectionInstance* instance = nullptr;
  EXPECT_THAT(QueryServices::GetConnectedInstance(&instance), HResultIs(S_OK));
  EXPECT_EQ(instance, online);
  EXPECT_EQ(online->RefCount(), onlineRefs + 1);
  // A pointer that already holds an instance, or none at all, is refused.
  KUVIPLMCompConnectionInstance* held = instance;
  EXPECT_THAT(QueryServices::GetConnectedInstance(&held), HResultIs(E_INVALIDARG));
  EXPECT_EQ(held, instance);
  EXPECT_THAT(QueryServices::GetConnectedInstance(nullptr), HResultIs(E_INVALIDARG));
  // One Release is enough: the refused calls handed out no reference.
  instance->Release();

  EXPECT_EQ(online->RefCount(), onlineRefs);
  EXPECT_EQ(offline->RefCount(), offlineRefs);
  EXPECT_EQ(parameters->RefCount(), parameterRefs);
  EXPECT_EQ(service->RefCount(), serviceRefs);

  // The service is unregistered only after the counts are compared, since this may drop a
  // reference; the calls that follow release the references from creation.
  KUVPLMComponentServices::SetConnectionService(nullptr);
  service->Release();
  online->Release();
  offline->Release();
  parameters->Release();
}

}  // namespace
