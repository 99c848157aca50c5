// What a cloud is to the screens apart from its operations: its names, the lists and
// defaults the rental forms start from, and its rules for sizes and images. Each adapter
// folder defines its own; the bindings list them. Plain data, read from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/db/db.hpp"
#include "internal/models/models.hpp"
#include "internal/platform/error.hpp"

namespace tarnwig::cloud {

// The console start-up's texts of a cloud and its tool's installer.
struct ConsoleProfile {
  const char* name = "";          // "Amazon Cloud"
  const char* tool = "";          // looked up on PATH: "aws"
  const char* doneText = "";      // the spinner's text when the check is done
  bool shortenDetail = false;     // details over 20 bytes become 17 bytes and "..."
  const char* infoLine = "";      // "AWS CLI not installed"
  const char* promptName = "";    // "AWS"
  const char* progressLine = "";  // "\n  Installing AWS CLI..."
  const char* successLine = "";   // "AWS CLI installed"
  Status (*install)() = nullptr;
  // The settings file's switch that stops the install offer: "skip_aws_install".
  const char* skipInstallKey = "";
};

struct CloudProfile {
  models::Cloud id;   // "aws", ...
  std::string label;  // "AWS": the wizard's CLOUD entry and the market's name

  // The quick-rent form's images (first: the default) and the wizard's GEO labels when
  // the cloud lists no region ("City (region-id)").
  std::vector<std::string> quickRentImages;
  std::vector<std::string> fixedRegionLabels;
  // The wizard's choices when a list has not loaded.
  std::string defaultRegion, defaultSize, defaultImage;
  // Whether a rental goes into a resource group of its own ("rg-<name>"), and whether its
  // boxes can be resized here.
  bool groupPerBox = false;
  bool resizable = false;
  // Whether its boxes are listed per subscription (the log-in looks the current one up).
  bool listsBySubscription = false;
  // The wizard's CLOUD when nothing is remembered, and the cloud of a CLOUD text it does
  // not know (one profile has it).
  bool wizardDefault = false;
  // Whether the wizard narrows CHIPS to the sizes that can run the chosen OS image
  // (through the image's generation and ListOffersForImage).
  bool sizesByImage = false;
  // The market asks its regions without an availability probe; and the environment
  // variable that, set to "1", limits the market's live fetch to this cloud (null: none).
  bool offersWithoutProbe = false;
  const char* marketOnlyEnv = nullptr;
  // What deleting one of its boxes takes with it: the confirmation's middle line, plain
  // text (null: none).
  std::string (*deleteEffect)(const models::Box& box) = nullptr;
  // Whether a delete of `deleted` that succeeded took `other` (another box of this cloud)
  // with it (null: never).
  bool (*deleteTakesAlong)(const models::Box& deleted, const models::Box& other) = nullptr;

  // The adapter's own ARM tests; a null image test keeps every image for every size.
  bool (*isARMSize)(std::string_view sku) = nullptr;
  bool (*isARMImage)(std::string_view image) = nullptr;

  // SSH: the login user of a box whose image gives no hint, the user an OS name implies
  // (null: none; db may be null), and the cloud tool's own SSH command for a named server
  // (null: plain ssh).
  std::string defaultLoginUser;
  std::string (*loginUserForOS)(std::string_view os, db::DB* db) = nullptr;
  std::vector<std::string> (*toolSSH)(const std::string& serverName) = nullptr;
  // The image catalogue's rules for an image it does not list.
  db::ImageRules images;

  ConsoleProfile console;
};

}  // namespace tarnwig::cloud
