// Feeds arbitrary text to velmora-styles build's reader: the JSON parse with
// its depth limit, then the field-by-field check. A bank that passes must
// come back unchanged through its own JSON form; a refusal must say what was
// wrong. Any other exception, a crash or a leak is a finding.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "cli/StyleJson.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  try {
    const TBankFile bank = BankFromJson(ParseBankJson(in));
    const TBankFile again = BankFromJson(BankToJson(bank));
    if (again.Kind != bank.Kind || again.Size() != bank.Size() ||
        std::memcmp(again.Data(), bank.Data(), bank.Size()) != 0) {
      std::abort();
    }
  } catch (const TJsonFormError& e) {
    if (std::strlen(e.what()) == 0) std::abort();
  }
  return 0;
}
