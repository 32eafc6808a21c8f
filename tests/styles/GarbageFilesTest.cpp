/*
 * Feeds both style readers random bytes of many sizes and checks that every pattern, name and
 * header they produce stays inside its record's limits. Each case writes a noise styles file and a
 * noise drum file whose Beats bytes are forced to signed-byte extremes. It builds the library,
 * then loads the drum bank with that library from the same folder, and walks every pattern up to
 * its claimed length. Finally, the library's bytes must match the styles file's leading bytes.
 */
#include <gtest/gtest.h>

#include <memory>

#include "StyleTestSupport.h"
#include "styles/DrumStyleFile.h"
#include "styles/StyleBank.h"

namespace {

// Visits every step a pattern's claimed length lets a player reach; the
// sanitizers catch any index past the step arrays.
int TouchSteps(const TDrumStyleType& d) {
  // n bounds the loops below, so a negative count or one above kMaxPatternSteps would index
  // outside Play and Stop.
  const int n = PatternStepCount(d);
  EXPECT_GE(n, 0);
  EXPECT_LE(n, kMaxPatternSteps);
  int set = 0;
  for (const TPercussTrackType& track : d.Tracks) {
    for (int s = 0; s < n; ++s) set += (track.Play[s] != 0) + (track.Stop[s] != 0);
  }
  EXPECT_LE(d.Name.Str().size(), 64u);
  // Every value read feeds the returned count, so no read goes unused.
  set += static_cast<int>(d.Name.Utf8().size() > 0);
  return set;
}

int TouchSection(const TAccompStyleType& style, const TAccompSectionType& section) {
  int sum = TouchSteps(section.Percuss);
  const int sectionSteps = SectionStepCount(style, section);
  EXPECT_GE(sectionSteps, 0);
  // A section may claim at most 127 bars of 8 steps each.
  EXPECT_LE(sectionSteps, 127 * 8);
  for (int s = 0; s < PatternStepCount(section.Chord); ++s) sum += section.Chord.Steps[s];
  for (int s = 0; s < PatternStepCount(section.Arpeggio); ++s) {
    sum += section.Arpeggio.Steps[0][s] + section.Arpeggio.Steps[1][s];
  }
  for (int s = 0; s < PatternStepCount(section.Bass); ++s) sum += section.Bass.Steps[s];
  return sum;
}

struct GarbageCase {
  std::size_t Size;
  std::uint32_t Seed;
};

class GarbageFiles : public TempProgramFolder, public ::testing::WithParamInterface<GarbageCase> {};

TEST_P(GarbageFiles, BothReadersStayInsideTheirRecords) {
  const GarbageCase c = GetParam();
  const std::vector<unsigned char> styles = NoiseBytes(c.Size, c.Seed);
  // Step lengths at their worst: every Beats byte of the drum file claims the
  // most a signed byte can.
  std::vector<unsigned char> drums = NoiseBytes(c.Size < 2 * 43545 ? c.Size : 2 * 43545, ~c.Seed);
  for (int k = 0; k < kDrumStyleCount; ++k) {
    const std::size_t beats = DrumStyleFileOffset(k) + 65;
    if (beats + 1 < drums.size()) {
      // Odd k gets 0x7F (127) and even k gets 0x80 (-128 as signed), so both ends are tried;
      // records whose Beats byte lies past the file end stay pure noise.
      drums[beats] = k % 2 ? 0x7F : 0x80;
      drums[beats + 1] = 1;
    }
  }
  WriteBytes(kAccompStylesFileName, styles);
  WriteBytes(kDrumStylesFileName, drums);

  TPresetBankType presets;
  FillPresetBank(presets);
  auto library = std::make_unique<TAccompStyleFileType>();
  BuildStyleLibrary(presets, *library, Folder);
  auto bank = std::make_unique<TDrumStyleBankType>();
  LoadDrumStyles(*bank, *library, Folder);

  long long sum = 0;
  for (const auto& group : library->Groups) {
    for (const TAccompStyleType& style : group.Styles) {
      EXPECT_LE(style.Name.Str().size(), 127u);
      sum += TouchSection(style, style.Main) + TouchSection(style, style.FillIn1) +
             TouchSection(style, style.FillIn2);
    }
  }
  for (const TDrumStyleType& d : bank->DrumStyles) sum += TouchSteps(d);
  EXPECT_LE(bank->FileHeader.Str().size(), 128u);
  // What was read is exactly the file's leading bytes.
  const std::vector<unsigned char> got = BytesOf(*library);
  // A shorter file or shorter read compares only the common prefix; a size-0 file compares
  // nothing.
  const std::size_t taken = std::min(styles.size(), got.size());
  EXPECT_TRUE(std::equal(got.begin(), got.begin() + taken, styles.begin()));
  RecordProperty("touched", std::to_string(sum));
}

std::vector<GarbageCase> GarbageCases() {
  std::vector<GarbageCase> cases;
  std::uint32_t seed = 1;
  for (std::size_t size : {0,     1,     2,     64,    65,     128,    129,    130,   194,
                           196,   603,   731,   732,   1000,   2368,   2562,   28481, 28610,
                           43544, 43545, 43546, 87090, 171014, 171015, 171016, 200000}) {
    // Seeds run 1 through 26, one per size, in list order.
    cases.push_back({size, seed++});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Sizes, GarbageFiles, ::testing::ValuesIn(GarbageCases()));

}  // namespace
