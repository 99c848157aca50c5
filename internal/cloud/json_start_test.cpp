#include "internal/cloud/json_start.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnwig::cloud {
namespace {

// What each tool prints before its answer, on stdout or merged with it.
TEST(JSONStart, SkipsTheToolsPreambles) {
  struct Case {
    const char* name;
    std::string text;
    char opener;
    const char* want;  // the start of the best place
  } cases[] = {
      {"answer alone", "  [{\"name\": \"a\"}]\n", '[', "[{\"name\": \"a\"}]"},
      {"object where a list is asked for, read as it is", "{\"value\": 1}", '[', "{\"value\": 1}"},
      {"null, read as it is", "null\n", '[', "null"},
      {"az preview warning naming a bracket",
       "WARNING: [preview] This command is in preview.\n[\n  {\"name\": \"a\"}\n]", '[', "[\n  {\"name\": \"a\"}\n]"},
      {"az offline image list warning",
       "WARNING: You are viewing an offline list of images, use --all to retrieve an up-to-date list\n[\n  \"a\"\n]",
       '[', "[\n  \"a\"\n]"},
      {"gcloud notice", "Updated property [core/project].\n[{\"name\": \"us-east1\"}]", '[',
       "[{\"name\": \"us-east1\"}]"},
      {"vultr-cli config warning without a line end",
       "Error reading in config file (/h/.vultr-cli.yaml) : While parsing config: yaml: line 1: could not find "
       "expected ':'{\n    \"instances\": []\n}",
       '{', "{\n    \"instances\": []\n}"},
      {"vultr-cli older warning on its own line", "Error Reading in file: /h/.vultr-cli.yaml\n{\"instances\": []}", '{',
       "{\"instances\": []}"},
      {"a later line's brace wins over the warning's", "yaml: found '{' in /h/{x}.yaml\n{\"account\": {}}", '{',
       "{\"account\": {}}"},
      {"only inside a later line", "notice\n  see {\"id\": 1}", '{', "{\"id\": 1}"},
      {"none", "ERROR: no such command", '[', "ERROR: no such command"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FromJSONStart(c.text, c.opener), c.want) << c.name;
  }
}

// A reader that needs the whole answer tries every place in order: the first one on a
// warning's line may be part of the warning, an indented one is an inner value.
TEST(JSONStart, PlacesInOrder) {
  const std::string text = "yaml: bad {x} and '{'\n  {\"inner\": 1}\n{\"outer\": [{\"inner\": 1}]}";
  std::vector<std::string_view> starts = JSONStarts(text, '{');
  ASSERT_EQ(starts.size(), 3u);
  EXPECT_EQ(starts[0], "{\"outer\": [{\"inner\": 1}]}");
  EXPECT_TRUE(starts[1].starts_with("{x} and"));
  EXPECT_TRUE(starts[2].starts_with("{'\n"));
  EXPECT_TRUE(JSONStarts("no json here", '{').empty());
  std::string many;
  for (int i = 0; i < 40; ++i) many += "{";
  EXPECT_EQ(JSONStarts("x" + many, '{').size(), 16u);
}

}  // namespace
}  // namespace tarnwig::cloud
