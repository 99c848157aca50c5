// The one handle to tarnwig.db: the answer cache (api_cache) and the image catalogue.
// Shared by every thread for the whole run; a read/write lock makes each write exclusive
// and lets reads run in parallel. Only opening (schema and seed) and SeedImageCatalog
// write inside a transaction.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "internal/models/models.hpp"
#include "internal/platform/error.hpp"

namespace SQLite {
class Database;
}

namespace tarnwig::db {

// Error codes callers can test with Error::Is.
inline constexpr const char* kNoRows = "no_rows";
inline constexpr const char* kCacheExpired = "cache_expired";

struct ImageCatalogEntry {
  std::string Cloud;
  std::string ProviderID;
  std::string DisplayName;
  std::string SSHUser;
  std::string OSFamily;
};

// The answer-cache key of a cloud's offers in a region: "<cloud>:offers:<region>".
std::string OfferCacheKey(std::string_view cloud, std::string_view region);

struct OfferCaches {
  std::map<std::string, std::string> values;  // cache key -> JSON array of Offer
  models::TimePoint oldest{};                 // oldest readable updated_at; zero when none
  std::optional<Error> error;                 // row iteration error; values still returned
};

// A cloud's rules for an image the catalogue does not list; each cloud's profile holds its
// own. A null rule: "root" as the login user, the image's own id as its name.
struct ImageRules {
  std::string (*loginUser)(std::string_view image) = nullptr;
  std::string (*displayName)(std::string_view image) = nullptr;
};

class DB {
 public:
  // Opens (creating when missing), runs the schema batch and seeds the catalogue.
  // ":memory:" gives a private in-memory database for tests.
  [[nodiscard]] static Result<std::shared_ptr<DB>> New(const std::string& path);
  ~DB();
  DB(const DB&) = delete;
  DB& operator=(const DB&) = delete;

  [[nodiscard]] Status Close();

  // Answer cache.
  [[nodiscard]] Result<std::string> GetCache(const std::string& key);
  [[nodiscard]] Result<std::string> GetCacheWithTTL(const std::string& key, std::chrono::seconds maxAge);
  [[nodiscard]] Status SetCache(const std::string& key, const std::string& value);
  OfferCaches GetAllOfferCaches();
  // A cached offer of the cloud by size name (case-insensitive, trimmed); the region's own
  // row ("<cloud>:offers:<region lower-case>") is searched first when region is given.
  std::optional<models::Offer> GetOfferBySKU(const std::string& cloud, const std::string& sku,
                                             const std::string& region = "");
  // The same, from the region's own row alone: nothing when that row is missing or lacks
  // the size (a price of one region is no price of another).
  std::optional<models::Offer> GetOfferBySKUInRegion(const std::string& cloud, const std::string& sku,
                                                     const std::string& region);

  // Image catalogue.
  [[nodiscard]] Status SeedImageCatalog();
  [[nodiscard]] Status UpsertImage(const std::string& cloud, const std::string& providerID,
                                   const std::string& displayName, const std::string& sshUser,
                                   const std::string& osFamily);
  [[nodiscard]] Result<std::string> GetImageSSHUser(const std::string& cloud, const std::string& providerID);
  [[nodiscard]] Result<ImageCatalogEntry> GetImageByProvider(const std::string& cloud, const std::string& providerID);
  // An image the catalogue lacks gets a row named and with its login user by the cloud's
  // rules; an existing row is never changed.
  [[nodiscard]] Status EnsureImageInCatalog(const std::string& cloud, const std::string& providerID,
                                            const ImageRules& rules);
  // The catalogue's value when it has one, else the rule's.
  std::string InferSSHUserForCloud(const std::string& cloud, const std::string& image, const ImageRules& rules);
  std::string InferDisplayName(const std::string& cloud, const std::string& image, const ImageRules& rules);

  // Test hook: runs raw SQL (for example to age a cache row).
  [[nodiscard]] Status ExecForTest(const std::string& sql);
  // Test hook: the clock GetCacheWithTTL measures ages against; empty restores the wall clock.
  void SetClockForTest(std::function<models::TimePoint()> now);

 private:
  DB();
  // SeedImageCatalog's writes; REQUIRES: mu_ held exclusively and a transaction open.
  [[nodiscard]] Status seedLocked();
  std::optional<models::Offer> offerBySKU(const std::string& cloud, const std::string& sku, const std::string& region,
                                          bool ownRegionOnly);
  struct StatementPool;
  std::unique_ptr<SQLite::Database> conn_;
  std::unique_ptr<StatementPool> statements_;  // prepared once, reused; cleared before conn_ closes
  std::shared_mutex mu_;
  std::function<models::TimePoint()> now_;
};

// Pure inferences over image names; touch no table.
std::string DetectSSHUserFromImageName(const std::string& imageName);
std::string formatImageAlias(const std::string& text);
// "Publisher:Offer:Sku:Version" as "Offer Sku"; anything else as formatImageAlias.
std::string DisplayNameFromColonURN(const std::string& image);
std::string formatImageFamily(const std::string& text);

}  // namespace tarnwig::db
