/*
 * Keeps the program's SQLite file. Opening creates every table in one batch and seeds the image
 * catalogue, after which callers read and write an answer cache of JSON text keyed by strings. One
 * connection is shared and guarded by a read/write lock: readers take it shared, while writers and
 * Close take it exclusively. Hot queries are prepared once and reused through a pool of statements
 * leased per call, and each lease ends while the DB lock is still held. Offer lookups copy every
 * cached offer row of a cloud out under the lock, then search the parsed JSON arrays for a size
 * name after releasing it.
 */
#include "internal/db/db.hpp"

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>

#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "internal/db/timestamp.hpp"
#include "internal/platform/strings.hpp"

namespace tarnwig::db {
namespace {

using platform::Fail;
using platform::Wrapped;

// Every table the file format holds, in creation order; run whole as one batch.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS clouds (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS regions (
  id TEXT PRIMARY KEY,
  cloud_id TEXT NOT NULL,
  name TEXT NOT NULL,
  latitude REAL,
  longitude REAL,
  FOREIGN KEY (cloud_id) REFERENCES clouds(id)
);
CREATE TABLE IF NOT EXISTS boxes (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  cloud_id TEXT NOT NULL,
  region_id TEXT NOT NULL,
  state TEXT NOT NULL,
  power_state TEXT NOT NULL,
  cost_per_minute REAL,
  cost_per_month REAL,
  actual_cost_to_date REAL,
  created_at TEXT NOT NULL,
  last_updated_at TEXT NOT NULL,
  FOREIGN KEY (cloud_id) REFERENCES clouds(id),
  FOREIGN KEY (region_id) REFERENCES regions(id)
);
CREATE TABLE IF NOT EXISTS box_specs (
  box_id TEXT PRIMARY KEY,
  cpu_count INTEGER,
  ram_gb INTEGER,
  disk_count INTEGER,
  FOREIGN KEY (box_id) REFERENCES boxes(id)
);
CREATE TABLE IF NOT EXISTS disks (
  id TEXT PRIMARY KEY,
  box_id TEXT NOT NULL,
  size_gb INTEGER,
  disk_type TEXT,
  is_boot_disk INTEGER,
  FOREIGN KEY (box_id) REFERENCES boxes(id)
);
CREATE TABLE IF NOT EXISTS networks (
  box_id TEXT PRIMARY KEY,
  public_ip TEXT,
  private_ip TEXT,
  ssh_key_name TEXT,
  ssh_public_key TEXT,
  FOREIGN KEY (box_id) REFERENCES boxes(id)
);
CREATE TABLE IF NOT EXISTS firewall_rules (
  id TEXT PRIMARY KEY,
  box_id TEXT NOT NULL,
  direction TEXT NOT NULL,
  protocol TEXT,
  source_ip TEXT,
  dest_port INTEGER,
  rule_name TEXT,
  FOREIGN KEY (box_id) REFERENCES boxes(id)
);
CREATE TABLE IF NOT EXISTS metrics (
  box_id TEXT NOT NULL,
  cpu_percent REAL,
  memory_percent REAL,
  disk_read_mbps REAL,
  disk_write_mbps REAL,
  network_in_mbps REAL,
  network_out_mbps REAL,
  timestamp TEXT NOT NULL,
  FOREIGN KEY (box_id) REFERENCES boxes(id)
);
CREATE TABLE IF NOT EXISTS api_cache (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL,
  updated_at DATETIME NOT NULL
);
CREATE TABLE IF NOT EXISTS image_catalog (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  cloud TEXT NOT NULL,
  provider_id TEXT NOT NULL,
  display_name TEXT NOT NULL,
  ssh_user TEXT NOT NULL,
  os_family TEXT,
  UNIQUE(cloud, provider_id)
);
CREATE INDEX IF NOT EXISTS idx_api_cache_key ON api_cache(key);
CREATE INDEX IF NOT EXISTS idx_api_cache_updated ON api_cache(updated_at);
)sql";

// Turns any library exception into the package's error type, keeping SQLite's own message text
// unchanged.
Error sqlError(const std::exception& e) { return Error(e.what()); }

// SQLite's own texts ("unable to open database file") do not say which file.
Error fileError(const std::string& path, const std::exception& e) { return Error(path + ": " + e.what()); }

// Every public method returns this once Close has reset the connection, so later calls fail
// instead of using a null connection.
Error closedError() { return Error("sql: database is closed"); }

// The first offer in a cached JSON array whose size name matches; anything unreadable is no match.
std::optional<models::Offer> findOffer(const std::string& value, const std::string& sku) {
  // A value that is not a JSON array of offers, such as an object or broken text, yields nothing
  // here instead of failing the caller's whole search.
  auto offers = models::OffersFromJSON(value);
  if (!offers) return std::nullopt;
  for (auto& o : *offers) {
    // The match ignores letter case, and the caller has already trimmed sku. Moving out is fine
    // because offers is a local copy.
    if (platform::EqualFold(o.ProviderSKU, sku)) return std::move(o);
  }
  return std::nullopt;
}

// Scans use this to skip rows whose key or value is NULL or not stored as text.
bool isText(const SQLite::Column& c) { return c.getType() == SQLITE_TEXT; }

// The pool is keyed by the address of these constants, so each hot query must always be taken with
// the same constant, never with an equal string built elsewhere.
constexpr const char* kGetCache = "SELECT value FROM api_cache WHERE key = ?";
// Asked once per listed box, so it is kept prepared with the cache statements.
constexpr const char* kGetImageSSHUser = "SELECT ssh_user FROM image_catalog WHERE cloud = ? AND provider_id = ?";
constexpr const char* kGetCacheWithTime = "SELECT value, updated_at FROM api_cache WHERE key = ?";
// datetime('now') stamps the write in SQLite's UTC form "YYYY-MM-DD HH:MM:SS". REPLACE makes a
// second write to a key overwrite both its value and its time.
constexpr const char* kSetCache =
    "INSERT OR REPLACE INTO api_cache (key, value, updated_at) VALUES (?, ?, datetime('now'))";

}  // namespace

// For example, ("aws", "us-east-1") gives "aws:offers:us-east-1". offerBySKU passes "%" as the
// region to build a LIKE pattern that matches all of a cloud's offer rows.
std::string OfferCacheKey(std::string_view cloud, std::string_view region) {
  std::string key(cloud);
  key += ":offers:";
  key += region;
  return key;
}

// Preparing a statement costs more than running a cache lookup, so hot statements are kept.
// Each reader takes its own statement, so readers sharing the lock never share one.
struct DB::StatementPool {
  std::mutex mu;
  // Idle statements per query, keyed by the pointer identity of the SQL constant, not by its
  // characters.
  std::unordered_map<const char*, std::vector<std::unique_ptr<SQLite::Statement>>> free;

  // Hands one statement to one caller. Its destructor resets the statement and returns it to the
  // pool, so the next caller gets it ready for fresh bindings.
  class Lease {
   public:
    Lease(StatementPool& pool, const char* sql, std::unique_ptr<SQLite::Statement> st)
        : pool_(pool), sql_(sql), st_(std::move(st)) {}
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease() {
      (void)st_->tryReset();
      // A statement whose bindings cannot be cleared could carry a previous caller's values, so it
      // is destroyed here instead of pooled.
      try {
        st_->clearBindings();
      } catch (const std::exception&) {
        return;  // not reusable; dropped
      }
      // Only the pool's own mutex guards the map, since many leases may end at once under the
      // shared DB lock.
      std::lock_guard lk(pool_.mu);
      pool_.free[sql_].push_back(std::move(st_));
    }
    SQLite::Statement* operator->() { return st_.get(); }

   private:
    StatementPool& pool_;
    const char* sql_;
    std::unique_ptr<SQLite::Statement> st_;
  };

  // REQUIRES: the DB lock is held (either way) and the connection is open. May throw.
  Lease take(SQLite::Database& conn, const char* sql) {
    {
      // The pool mutex is held only to pop. Preparing a new statement below happens outside it, so
      // other readers are not held up by a prepare.
      std::lock_guard lk(mu);
      auto& list = free[sql];
      if (!list.empty()) {
        auto st = std::move(list.back());
        list.pop_back();
        return Lease(*this, sql, std::move(st));
      }
    }
    // An empty list means every prepared copy is leased, so a fresh one is prepared on the
    // connection; it joins the pool when its lease ends.
    return Lease(*this, sql, std::make_unique<SQLite::Statement>(conn, sql));
  }

  // Destroys every idle statement. Callers run it before the connection is reset, under the
  // exclusive DB lock or in the destructor, when no lease can be outstanding.
  void clear() {
    std::lock_guard lk(mu);
    free.clear();
  }
};

DB::DB() : statements_(std::make_unique<StatementPool>()) {}

DB::~DB() {
  // Statements must be finalized before their connection closes, so the pool is cleared first.
  statements_->clear();
  conn_.reset();
}

Result<std::shared_ptr<DB>> DB::New(const std::string& path) {
  // The constructor is private, so make_shared cannot reach it.
  std::shared_ptr<DB> db(new DB());
  try {
    db->conn_ = std::make_unique<SQLite::Database>(path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
  } catch (const std::exception& e) {
    return Wrapped("failed to open database", fileError(path, e));
  }
  try {
    // The library's own defaults differ from what the file relies on; set them outright.
    db->conn_->setBusyTimeout(5000);
    db->conn_->exec("PRAGMA synchronous = NORMAL");
    db->conn_->exec("PRAGMA mmap_size = 67108864");
    // Reading the header proves the file is a database (or creates it) before anything is written.
    SQLite::Statement ping(*db->conn_, "SELECT count(*) FROM sqlite_master");
    (void)ping.executeStep();
  } catch (const std::exception& e) {
    return Wrapped("failed to ping database", fileError(path, e));
  }
  // Schema and seeding share one transaction: separate commits would each wait for the disk.
  std::unique_lock lk(db->mu_);
  try {
    SQLite::Transaction tx(*db->conn_);
    try {
      db->conn_->exec(kSchema);
    } catch (const std::exception& e) {
      // Returning here leaves tx uncommitted, and its destructor rolls back, so a failed batch
      // leaves no half-created tables and no partial seed.
      return Wrapped("failed to initialize schema", fileError(path, e));
    }
    if (auto seeded = db->seedLocked(); !seeded) {
      return Wrapped("failed to seed image catalog", seeded.error());
    }
    tx.commit();
  } catch (const std::exception& e) {
    // Beginning or committing the transaction can also throw; those failures land here under the
    // same message.
    return Wrapped("failed to initialize schema", fileError(path, e));
  }
  lk.unlock();
  return db;
}

Status DB::Close() {
  // The exclusive lock waits for every running call, so no lease is alive when the pool is
  // cleared. A second Close finds nothing to clear and still succeeds.
  std::unique_lock lk(mu_);
  statements_->clear();
  conn_.reset();
  return {};
}

void DB::SetClockForTest(std::function<models::TimePoint()> now) {
  // Taken exclusively because GetCacheWithTTL reads now_ under the shared lock.
  std::unique_lock lk(mu_);
  now_ = std::move(now);
}

Status DB::ExecForTest(const std::string& sql) {
  std::unique_lock lk(mu_);
  if (!conn_) return Fail(closedError());
  try {
    conn_->exec(sql);
  } catch (const std::exception& e) {
    return Fail(sqlError(e));
  }
  return {};
}

// Ignores updated_at, so a row of any age is returned. A miss carries kNoRows so callers can tell
// it apart from an SQL error.
Result<std::string> DB::GetCache(const std::string& key) {
  std::shared_lock lk(mu_);
  if (!conn_) return Fail(closedError());
  try {
    auto q = statements_->take(*conn_, kGetCache);
    q->bind(1, key);
    if (!q->executeStep()) return Fail("sql: no rows in result set", kNoRows);
    return q->getColumn(0).getString();
  } catch (const std::exception& e) {
    return Fail(sqlError(e));
  }
}

Result<std::string> DB::GetImageSSHUser(const std::string& cloud, const std::string& providerID) {
  std::shared_lock lk(mu_);
  if (!conn_) return Fail(closedError());
  try {
    auto q = statements_->take(*conn_, kGetImageSSHUser);
    q->bind(1, cloud);
    q->bind(2, providerID);
    if (!q->executeStep()) return Fail("sql: no rows in result set", kNoRows);
    return q->getColumn(0).getString();
  } catch (const std::exception& e) {
    return Fail(sqlError(e));
  }
}

// Only the row read needs the lock; parsing and the age check run after it is released.
Result<std::string> DB::GetCacheWithTTL(const std::string& key, std::chrono::seconds maxAge) {
  std::string value;
  std::string updatedAt;
  models::TimePoint now;
  {
    std::shared_lock lk(mu_);
    if (!conn_) return Fail(closedError());
    // The clock is read under the lock so a concurrent SetClockForTest cannot swap it mid-call.
    now = now_ ? now_() : std::chrono::system_clock::now();
    try {
      auto q = statements_->take(*conn_, kGetCacheWithTime);
      q->bind(1, key);
      if (!q->executeStep()) return Fail("sql: no rows in result set", kNoRows);
      value = q->getColumn(0).getString();
      updatedAt = q->getColumn(1).getString();
    } catch (const std::exception& e) {
      return Fail(sqlError(e));
    }
  }
  auto written = ParseCacheTime(updatedAt);
  if (!written) return Wrapped("failed to parse cache timestamp", written.error());
  // Stored times have whole seconds; compare whole seconds so an age of exactly maxAge is fresh.
  auto age = std::chrono::floor<std::chrono::seconds>(now) - *written;
  if (age > maxAge) return Fail("cache expired", kCacheExpired);
  return value;
}

Status DB::SetCache(const std::string& key, const std::string& value) {
  // Exclusive, so a write never overlaps readers on the shared connection.
  std::unique_lock lk(mu_);
  if (!conn_) return Fail(closedError());
  try {
    auto q = statements_->take(*conn_, kSetCache);
    q->bind(1, key);
    q->bind(2, value);
    q->exec();
  } catch (const std::exception& e) {
    return Fail(sqlError(e));
  }
  return {};
}

OfferCaches DB::GetAllOfferCaches() {
  OfferCaches out;
  std::vector<std::string> times;
  {
    std::shared_lock lk(mu_);
    if (!conn_) {
      out.error = closedError();
      return out;
    }
    try {
      // SQLite's LIKE ignores ASCII case, so a key such as "HETZNER:OFFERS:FSN1" is found too.
      SQLite::Statement q(*conn_,
                          "SELECT key, value, updated_at FROM api_cache WHERE key LIKE '%:offers:%' "
                          "ORDER BY updated_at DESC");
      try {
        while (q.executeStep()) {
          SQLite::Column k = q.getColumn(0), v = q.getColumn(1), t = q.getColumn(2);
          if (!isText(k) || !isText(v)) continue;
          out.values[k.getString()] = v.getString();
          // Times are kept apart so they can be parsed after the lock is released. A non-text time
          // becomes an empty string, which ParseCacheTime rejects.
          times.push_back(isText(t) ? t.getString() : std::string());
        }
      } catch (const std::exception& e) {
        out.error = sqlError(e);  // the rows read so far are still returned
      }
    } catch (const std::exception& e) {
      // A failure to prepare means no row was read, so nothing partial is returned.
      out.values.clear();
      out.error = sqlError(e);
      return out;
    }
  }
  // An unreadable time says nothing about age, so it never becomes the oldest.
  for (const auto& text : times) {
    auto t = ParseCacheTime(text);
    if (!t) continue;
    // The zero time point marks that no time has been found yet, so the first readable time always
    // replaces it.
    if (out.oldest == models::TimePoint{} || *t < out.oldest) out.oldest = *t;
  }
  return out;
}

std::optional<models::Offer> DB::GetOfferBySKU(const std::string& cloud, const std::string& sku,
                                               const std::string& region) {
  return offerBySKU(cloud, sku, region, /*ownRegionOnly=*/false);
}

std::optional<models::Offer> DB::GetOfferBySKUInRegion(const std::string& cloud, const std::string& sku,
                                                       const std::string& region) {
  // Without a region there is no own row to search, so nothing can be found.
  if (region.empty()) return std::nullopt;
  return offerBySKU(cloud, sku, region, /*ownRegionOnly=*/true);
}

std::optional<models::Offer> DB::offerBySKU(const std::string& cloud, const std::string& sku, const std::string& region,
                                            bool ownRegionOnly) {
  // For example, "  standard_b2s\t" becomes "standard_b2s". A name that is empty after trimming
  // matches nothing.
  const std::string want = std::string(platform::Trim(sku));
  if (want.empty()) return std::nullopt;
  std::vector<std::pair<std::string, std::string>> rows;
  {
    std::shared_lock lk(mu_);
    // A closed database is treated like a miss, since these lookups report only found or not
    // found.
    if (!conn_) return std::nullopt;
    try {
      SQLite::Statement q(*conn_, "SELECT key, value FROM api_cache WHERE key LIKE ?");
      // Rows of every region of the cloud are copied out so their JSON is parsed after the lock is
      // released.
      q.bind(1, OfferCacheKey(cloud, "%"));
      while (q.executeStep()) {
        SQLite::Column k = q.getColumn(0), v = q.getColumn(1);
        if (isText(k) && isText(v)) rows.emplace_back(k.getString(), v.getString());
      }
    } catch (const std::exception&) {
      // Any SQL error is likewise reported as not found.
      return std::nullopt;
    }
  }
  // The box's own region first: another region's price would be the wrong cost.
  if (!region.empty()) {
    // Both sides are lowered, so region "WestUS" matches the row "azure:offers:westus".
    const std::string own = platform::Lower(OfferCacheKey(cloud, region));
    for (const auto& [key, value] : rows) {
      if (platform::Lower(key) != own) continue;
      if (auto o = findOffer(value, want)) return o;
    }
  }
  if (ownRegionOnly) return std::nullopt;
  // Falls back to the first row of any region that holds the size. The own row is scanned again
  // here, but it already lacked the size.
  for (const auto& [key, value] : rows) {
    if (auto o = findOffer(value, want)) return o;
  }
  return std::nullopt;
}

}  // namespace tarnwig::db
