#pragma once
// One entry of an attribute-fetch answer, with where it stands in the answer: the index service
// answers one result per requested id, in request order, and in each item of a result one entry
// per selected predicate ("rx4n:label" first, then the attribute names asked, in order). The
// positions let a caller put every value beside its id and attribute, also when values are empty.
#include "navindex/ExportedByZUNNavIndexV2Services.h"
#include "navindex/KUVText.h"

// Thread safety: plain data.
struct ExportedByZUNNavIndexV2Services ZUNNavIndexV2AttributeValue {
  // 1-based positions in the answer: of the result (the id's position in the request), of the
  // item within the result, and of the entry within the item's "attributes" (the predicate's).
  // Elements the reading skips (items and entries that are not objects, entries of another
  // format) still take their positions.
  int resultPosition = 0;
  int itemPosition = 0;
  int attributePosition = 0;
  // The entry's "value"; empty when it is empty, absent or not a string.
  KUVUnicodeString value;
};
