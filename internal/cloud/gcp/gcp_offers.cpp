// Machine types as offers, priced from the billing catalogue.
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "internal/platform/format.hpp"
#include "internal/cloud/provider_log.hpp"
#include "internal/cloud/gcp/gcp.hpp"
#include "internal/cloud/offer_cache.hpp"
#include "internal/configdir/configdir.hpp"
#include "internal/platform/files.hpp"
#include "internal/platform/strings.hpp"

namespace tarnwig::cloud {
namespace {

void Log(const std::string& text) { ProviderLog("GCP", text); }

constexpr auto kPriceFileAge = std::chrono::hours(7 * 24);
// The market gives a region 20 s, its machine-type list and the token included: a
// catalogue that takes the request and then says nothing must fail well before that, so
// the region still gets its offers, priced by estimate. A page that keeps coming may
// take its whole time.
constexpr auto kPageStallLimit = std::chrono::seconds(8);

// One catalogue fetch at a time in the process; callers that arrive meanwhile wait for
// it and take its result. Never destroyed: detached tasks may still use it at exit.
struct FetchGate {
  std::mutex mu;
  std::condition_variable done;
  bool running = false;
  std::uint64_t generation = 0;
  Result<gcp::PriceTable> last = gcp::PriceTable{};
};
FetchGate& Gate() {
  static FetchGate* gate = new FetchGate;
  return *gate;
}

[[nodiscard]] Result<gcp::PriceTable> LoadPriceFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Fail(platform::Sprintf("open %s: %s", path.string(), std::strerror(errno)));
  std::stringstream s;
  s << in.rdbuf();
  return gcp::ParsePriceFile(s.str());
}

// Replaced whole, so a reader sees the old table or the new one, never a part.
[[nodiscard]] Status SavePriceFile(const std::filesystem::path& path, const gcp::PriceTable& table) {
  if (auto ok = configdir::MakeFolders(path.parent_path(), 0755); !ok) return ok;
  return platform::ReplaceFile(path, gcp::PriceFileText(table), 0644);
}

bool Fresh(const std::filesystem::path& path) {
  std::error_code ec;
  auto mtime = std::filesystem::last_write_time(path, ec);
  if (ec) return false;
  return std::filesystem::file_time_type::clock::now() - mtime < kPriceFileAge;
}

}  // namespace

Result<gcp::PriceTable> GCPProvider::fetchGCPPrices() {
  auto dir = configdir::ConfigDir();
  if (!dir) return Fail(dir.error());
  const std::filesystem::path path = *dir / kGCPPriceFile;
  FetchGate& gate = Gate();
  std::unique_lock lock(gate.mu);
  if (gate.running) {
    const auto gen = gate.generation;
    gate.done.wait(lock, [&] { return gate.generation != gen; });
    return gate.last;
  }
  if (Fresh(path)) {
    lock.unlock();
    return LoadPriceFile(path);
  }
  gate.running = true;
  lock.unlock();
  Result<gcp::PriceTable> table = downloadPrices();
  // Saving failures are ignored: the offers still get this table.
  if (table) (void)SavePriceFile(path, *table);
  lock.lock();
  gate.last = table;
  gate.running = false;
  ++gate.generation;
  gate.done.notify_all();
  return table;
}

Result<gcp::PriceTable> GCPProvider::downloadPrices() {
  // Run directly, not through the runner: neither the command nor the token is logged.
  // A token that never comes must not hold the offer list (and every caller waiting on it).
  auto run = console_.Run({.argv = {"gcloud", "auth", "print-access-token"}, .timeout = std::chrono::seconds(60)});
  if (!run) return Wrapped("failed to get gcloud token", run.error());
  if (!run->ok()) return Wrapped("failed to get gcloud token", platform::ExitError(*run));
  const std::string token(platform::Trim(run->out));
  // It goes into a header: a line end inside would add headers of its own.
  bool clean = !token.empty();
  for (unsigned char c : token) clean = clean && c > 0x20 && c != 0x7f;
  if (!clean) return Wrapped("failed to get gcloud token", Error("the token is empty or not one word"));

  gcp::PriceTable table;
  std::string pageToken;
  constexpr int kMaxPages = 1000;
  int pages = 0;
  for (;;) {
    platform::HTTPRequest req;
    req.url = std::string(kGCPBillingBaseURL) + kGCPBillingSKUPath + "?pageSize=5000";
    if (!pageToken.empty()) req.url += "&pageToken=" + platform::URLEncode(pageToken);
    req.headers = {{"Authorization", "Bearer " + token}};
    req.timeout = std::chrono::seconds(60);
    req.stallTimeout = kPageStallLimit;
    auto resp = http_->Get(req);
    if (!resp) return Wrapped("failed to fetch SKUs", resp.error());
    // An error answer is no catalogue: saving it would price by estimate for a week.
    if (resp->status < 200 || resp->status > 299) {
      return Wrapped("failed to fetch SKUs",
                     Error(platform::Sprintf("HTTP %d", static_cast<int>(resp->status)), "http"));
    }
    auto next = gcp::AddBillingPage(resp->body, table);
    if (!next) return Wrapped("failed to parse SKUs", next.error());
    if (next->empty()) return table;
    // A catalogue that hands back the token it was asked with would never end.
    if (*next == pageToken || ++pages >= kMaxPages) return Fail("failed to parse SKUs: the pages do not end");
    pageToken = std::move(*next);
  }
}

Result<std::vector<models::Offer>> GCPProvider::ListOffers(const std::string& region) {
  return listOffers(region, false);
}

Result<std::vector<models::Offer>> GCPProvider::ListOffersFresh(const std::string& region) {
  return listOffers(region, true);
}

Result<std::vector<models::Offer>> GCPProvider::listOffers(const std::string& region, bool fresh) {
  const std::string key = platform::Lower(region);
  return CachedOffers(
      cacheMu_, cache_.offers, db_.get(), models::kCloudGCP, key, fresh, [&] { return liveOffers(key); },
      &offersCached_);
}

Result<std::vector<models::Offer>> GCPProvider::liveOffers(const std::string& region) {
  auto zone = zoneForRegion(region);
  if (!zone) {
    Log(platform::Sprintf("ListOffers region=%s zoneLookupErr=%s", region, zone.error().what()));
    return Fail(zone.error());
  }
  Log(platform::Sprintf("ListOffers region=%s zone=%s", region, *zone));
  CommandOutput r =
      runner_->Run(withProject({"compute", "machine-types", "list", "--zones", *zone, "--format=json", "--quiet"}));
  if (!r.ok()) return Wrapped("failed to list machine types", *r.error);
  auto types = gcp::ParseMachineTypes(r.output);
  if (!types) {
    Log(platform::Sprintf("ListOffers region=%s parseErr=%s", region, types.error().what()));
    return Wrapped("failed to parse machine types", types.error());
  }
  Log(platform::Sprintf("ListOffers region=%s rawMachineTypes=%d", region, types->size()));
  const models::Region reg = OfferRegion(db_.get(), models::kCloudGCP, region);
  auto prices = fetchGCPPrices();
  if (!prices) Log(platform::Sprintf("Failed to fetch GCP prices: %s, using estimates", prices.error().what()));
  auto offers = gcp::BuildOffers(*types, reg, prices ? &*prices : nullptr);
  Log(platform::Sprintf("ListOffers region=%s kept=%d", region, offers.size()));
  return offers;
}

}  // namespace tarnwig::cloud
