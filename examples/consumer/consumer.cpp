// Uses the installed library the way a host does: configures the platform, makes identifiers
// and asks the library something that needs no server.
#include <cstdio>

#include "navindex/KUVSystem.h"
#include "navindex/ZUNNavIndexAsmGeo.h"
#include "navindex/ZUNNavIndexV2QueryServices.h"

int main() {
  HLMSysApplicationArguments::Set({{"tenant", "T"}});
  const unsigned char location = 1;
  KUVPLMID_Simple simple;
  KUVPLMID_Simple_Builder::GeneratePLMID(
      KUVPLMRepositoryName("PLM1"), KUVPLMID_RepositoryLocation(1, &location), KUVPLMTypeId(),
      KUVPLMID_Any::Of("ROOT"), KUVPLMID_Any_Null, KUVPLMID_Any_Null, simple);
  ZUNNavIndexAsmGeo context;
  context.AddContext(KUVPLMID(simple));
  KUVMathPoint min(0, 0, 0);
  KUVMathPoint max(1, 1, 1);
  ZUNNavIndexV2QueryServices::EnlargeBox(min, max, KUVMathPoint(2, -1, 0));
  std::printf("cloud %d, contexts %d, box x %g..%g\n",
              ZUNNavIndexV2QueryServices::IsCloudEnvironment(), context.GetListContext().Size(),
              min.x, max.x);
  return context.GetListContext().Size() == 1 && min.y == -1 ? 0 : 1;
}
