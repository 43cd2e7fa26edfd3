// The saved-view fuzz bodies over their seeds, every cut of them, and the
// inputs kept in fuzz/regressions/: none may crash or break its checks.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "CardFuzzBodies.h"
#include "support/TestSupport.h"

namespace {

// Runs the fuzz bodies over stored inputs: CardFuzzInputs gathers the files of a target's seed and
// regression folders, and CardFuzzReplay passes growing prefixes of each to the body. What a
// prefix must satisfy is checked in the body; the replay itself only demands at least one input.
const bool kCardFuzzHome = VelmoraTest::RegisterPrivateHome();

std::vector<std::string> CardFuzzInputs(const std::string& name) {
  std::vector<std::string> inputs;
  for (const char* folder : {"fuzz/seeds/", "fuzz/regressions/"}) {
    const std::filesystem::path dir = VelmoraTest::SourceDir() / (folder + name);
    // A target may lack either folder; lacking both gives an empty list, which CardFuzzReplay
    // reports as a failure.
    if (!std::filesystem::is_directory(dir)) continue;
    for (const auto& item : std::filesystem::directory_iterator(dir))
      inputs.push_back(VelmoraTest::ReadFileBytes(item.path()));
  }
  return inputs;
}

template <class Body>
void CardFuzzReplay(const std::string& name, Body body, size_t step) {
  const std::vector<std::string> inputs = CardFuzzInputs(name);
  EXPECT_FALSE(inputs.empty()) << name;
  // Step 1 ends on the whole input; step 97 runs a 200-byte input at 0, 97 and 194.
  for (const std::string& input : inputs)
    for (size_t length = 0; length <= input.size(); length += step)
      body(reinterpret_cast<const uint8_t*>(input.data()), length);
}

}  // namespace

TEST(CardFuzzReplay, TheRecordReadersTakeEveryCutOfTheirSeeds) {
  CardFuzzReplay("card-binary", VelmoraFuzz::CardRecordBinaryOneInput, 1);
  CardFuzzReplay("card-json", VelmoraFuzz::CardRecordJsonOneInput, 1);
}

TEST(CardFuzzReplay, TheNotebookImportTakesCutsOfItsSeeds) {
  CardFuzzReplay("notebook-import", VelmoraFuzz::NotebookImportOneInput, 97);
}
