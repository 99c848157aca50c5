/*
 * Checks the Vultr failure classifier and user-text formatter against fixed inputs. It covers
 * which code each message gets, how a JSON "error" member inside the text overrides the words
 * around it, the exact user text of several kinds with a test console address and log folder, and
 * how the unknown kind's message is cleaned and cut.
 */
#include "internal/cloud/vultr/vultr_errors.hpp"

#include <gtest/gtest.h>

namespace tarnwig::cloud {
namespace {

// The rows go through ParseVultrError's ordered checks, and the first match decides: "Invalid plan
// and region" is invalid_plan because plan is tested before region.
TEST(VultrErrors, Classify) {
  struct Case {
    const char* text;
    const char* code;
  } cases[] = {
      {"You have reached the monthly fee limit", "quota_exceeded"},
      {"please request a limit increase", "quota_exceeded"},
      {"Insufficient account credit", "insufficient_credit"},
      {"Plan is not available in the selected region.", "invalid_plan"},
      {"Invalid plan and region", "invalid_plan"},
      {"Invalid region.", "invalid_region"},
      {"Invalid os_id.", "invalid_os"},
      {"invalid hostname", "invalid_os"},  // "os" inside "hostname"
      {"Unauthorized", "auth_failed"},
      {"Invalid API token.", "unknown"},  // no row names it
      {"bad api key", "auth_failed"},
      {"Rate limit exceeded", "rate_limited"},
      {"too many requests", "rate_limited"},
      {"invalid resource format", "invalid_resource"},
      {"Instance not found.", "not_found"},
      {"something else", "unknown"},
      {"", "unknown"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseVultrError(c.text).Code, c.code) << c.text;
  }
}

TEST(VultrErrors, JSONMemberDecides) {
  // The member names an invalid plan; the surrounding text would say "not found".
  auto e = ParseVultrError(
      R"(exit status 1: Error: error creating instance : {"error":"Invalid plan.","status":400} not found)");
  EXPECT_EQ(e.Code, "invalid_plan");
  EXPECT_EQ(e.Message, "Invalid plan.");
  // JSON that does not read: the whole text is the message.
  auto broken = ParseVultrError("boom {not json} Instance not found");
  // The span runs from the first '{' to the last '}', here "{not json}". It neither parses nor
  // holds \", so the whole text is classified and "not found" decides.
  EXPECT_EQ(broken.Code, "not_found");
  EXPECT_EQ(broken.Message, "boom {not json} Instance not found");
  // The retried call's body is quoted; it still reads.
  auto retried = ParseVultrError(
      R"(exit status 1: Error: error getting instance list : gave up after 4 attempts, last error: "{\"error\":\"Too many requests\",\"status\":429}")");
  // The plain read of the span fails on the backslashes; because the span holds \", it is unquoted
  // and read again, which yields the member.
  EXPECT_EQ(retried.Code, "rate_limited");
  EXPECT_EQ(retried.Message, "Too many requests");
  // An empty "error" member counts as absent, so the message stays the whole text.
  EXPECT_EQ(ParseVultrError(R"(x {"error":"","status":1})").Message, R"(x {"error":"","status":1})");
}

TEST(VultrErrors, UserTexts) {
  const std::string tail = "\n\nSee /cfg/logs for details";
  // Every kind ends in the same log tail; only the quota and credit texts use the console address.
  auto f = [](const char* t) { return FormatVultrUserFriendlyError(t, "https://console.example", "/cfg/logs"); };
  EXPECT_EQ(f("Instance not found."),
            "⚠️ Resource not found\n\nThe requested resource doesn't exist.\n\nIt may have been deleted or never created." +
                tail);
  EXPECT_EQ(f("Unauthorized"),
            "⚠️ Vultr authentication failed\n\nYour API key is invalid or expired.\n\nTo fix: Set VULTR_API_KEY or "
            "update ~/.vultr-cli.yaml" +
                tail);
  EXPECT_EQ(f("monthly fee limit"),
            "⚠️ Vultr account limit reached\n\nYour account has hit its monthly spending limit.\n\nTo fix: Log in to "
            "https://console.example → Account → Billing → Request limit increase" +
                tail);
  EXPECT_EQ(f("insufficient credit"),
            "⚠️ Vultr account needs credit\n\nYour account balance is too low.\n\nTo fix: Log in to "
            "https://console.example → Account → Billing → Add funds" +
                tail);
  EXPECT_EQ(f("Plan is not available"),
            "⚠️ Plan not available\n\nThe selected machine size isn't available in this region.\n\nTo fix: Choose a "
            "different size or region" +
                tail);
  // Empty input is unknown with an empty cleaned message, so the header's blank line runs straight
  // into the tail.
  EXPECT_EQ(f(""), "⚠️ Vultr error\n\n" + tail);
}

TEST(VultrErrors, CleanedMessage) {
  struct Case {
    std::string text;
    std::string shown;
  } cases[] = {
      {"Error: boom", "boom"},
      {"ERROR:   boom  ", "boom"},
      {"Error creating instance : boom", "boom"},
      {"error: Error creating instance:boom", "boom"},
      {"error creating instance boom", "boom"},
      {std::string(300, 'x'), std::string(200, 'x') + "..."},
      // The cut never splits a character.
      {std::string(199, 'x') + "ééé", std::string(199, 'x') + "..."},
      {"[red]label\x1b[0m", "[red]label\x1b[0m"},
  };
  for (const auto& c : cases) {
    // No text here hits a classifier row, so each shows its cleaned message: error prefixes drop,
    // spaces trim, and past 200 bytes the text is cut and "..." added. In the "ééé" case the first
    // é would straddle the 200-byte mark, so it goes too.
    EXPECT_EQ(FormatVultrUserFriendlyError(c.text, "u", "L"), "⚠️ Vultr error\n\n" + c.shown + "\n\nSee L for details")
        << c.text;
  }
}

}  // namespace
}  // namespace tarnwig::cloud
