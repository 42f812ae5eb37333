/*
 * Exposes member functions of one class as public compile-time constants, so a suite can call a
 * single step directly instead of going through the class's public operations. Each constant holds
 * the address of one function, and the alias at the end gives the struct a short name for use in
 * tests. A call starts right at that function, so the test must itself prepare the object and the
 * arguments.
 */
#pragma once
// Lets test suites call the private operations of ZUNNavIndexV2QueryServices.
#include "navindex/ZUNNavIndexV2QueryServices.h"

// Taking these addresses compiles only while the class grants this struct access, so its name must
// stay the one the class knows. A non-static function is called on an object with .* or ->*, a
// static one like a plain function.
struct ZUNNavIndexV2QueryServicesPrivateAccess {
  using S = ZUNNavIndexV2QueryServices;
  // The type is deduced, so a changed signature carries over to the callers by itself, while a
  // renamed function fails to compile here. Deduction needs a name without overloads; an
  // overloaded one would need an explicit pointer type.
  static constexpr auto GetQVWebServiceUrl = &S::_GetQVWebServiceUrl;
  static constexpr auto GetQVWebServiceFetchUrl = &S::_GetQVWebServiceFetchUrl;
  static constexpr auto GetTenant = &S::_GetTenant;
  static constexpr auto GetCurrentSecurityContext = &S::_GetCurrentSecurityContext;
  static constexpr auto GetCurrentUserId = &S::_GetCurrentUserId;
  static constexpr auto GetConnectedInstance = &S::_GetConnectedInstance;
  static constexpr auto PostHTTPRequest = &S::_PostHTTPRequest;
  static constexpr auto AddBatchToObject = &S::_AddBatchToObject;
  static constexpr auto AddBatchToObjectForComplexPLMID = &S::_AddBatchToObjectForComplexPLMID;
  static constexpr auto AddBatchToObjectForSimplePLMID = &S::_AddBatchToObjectForSimplePLMID;
  static constexpr auto GetClassificationJSONLabel = &S::_GetClassificationJSONLabel;
  static constexpr auto BuildPhysicalIdPathObject = &S::_BuildPhysicalIdPathObject;
  static constexpr auto BuildPhysicalIdPathObjectsArray = &S::_BuildPhysicalIdPathObjectsArray;
  // Only the leading underscore is dropped from the class's name; the inner one belongs to it.
  static constexpr auto AddPlmidsPathsList_ToPrefixFilterObject =
      &S::_AddPlmidsPathsList_ToPrefixFilterObject;
  static constexpr auto AddPhysicalIdPathObjectsArrayToPrefixFilterObject =
      &S::_AddPhysicalIdPathObjectsArrayToPrefixFilterObject;
  // Spelled as in the class, so that a search for the function also finds its alias.
  static constexpr auto GetPhysicaIDFromPLMID = &S::_GetPhysicaIDFromPLMID;
  static constexpr auto GetPhysicaIDStringFromPLMID = &S::_GetPhysicaIDStringFromPLMID;
  static constexpr auto AddANDFilterToObject = &S::_AddANDFilterToObject;
  static constexpr auto BuildSequenceFilterObject = &S::_BuildSequenceFilterObject;
  static constexpr auto BuildTypesFilterUQLForSelectClause =
      &S::_BuildTypesFilterUQLForSelectClause;
  static constexpr auto AddBatchToObjectForRay = &S::_AddBatchToObjectForRay;
  static constexpr auto AddVolumicInfoBatchToObject = &S::_AddVolumicInfoBatchToObject;
  static constexpr auto AddFiltersToVolumicObject = &S::_AddFiltersToVolumicObject;
  static constexpr auto AddRefreshVisuBatchToObject = &S::_AddRefreshVisuBatchToObject;
  static constexpr auto AddFiltersToRefreshVisuObject = &S::_AddFiltersToRefreshVisuObject;
  static constexpr auto AddBoundingBoxBatchToObject = &S::_AddBoundingBoxBatchToObject;
  static constexpr auto AddFiltersForBoundingBoxQuery = &S::_AddFiltersForBoundingBoxQuery;
  static constexpr auto AddAggregationProcessorsToObject = &S::_AddAggregationProcessorsToObject;
  static constexpr auto AddExploreInContextBatchToObject = &S::_AddExploreInContextBatchToObject;
  static constexpr auto AddExploreInContextFilterToObject = &S::_AddExploreInContextFilterToObject;
  static constexpr auto AddExploreInContextAggregationProcessorsToObject =
      &S::_AddExploreInContextAggregationProcessorsToObject;
  static constexpr auto FetchAttributesValues = &S::_FetchAttributesValues;
  static constexpr auto AddOutputsToObject = &S::_AddOutputsToObject;
  static constexpr auto AddBoundingBoxOutputsToObject = &S::_AddBoundingBoxOutputsToObject;
  static constexpr auto AddExploreInContextOutputsToObject =
      &S::_AddExploreInContextOutputsToObject;
};

using QueryServices = ZUNNavIndexV2QueryServicesPrivateAccess;
