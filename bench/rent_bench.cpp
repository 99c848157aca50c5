// The RENT-A-BOX wizard: opening it with 50 user scripts in the scripts folder, the apply
// step on the UI loop for 1 000 sizes and 200 images, and a GEO choice whose sizes come
// from the offer cache. The benchmark thread is the UI loop.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include "internal/db/db.hpp"
#include "internal/ui/rent/rent_dialog.hpp"
#include "internal/ui/rent/rent_testing.hpp"

namespace {

using namespace tarnwig;
using namespace tarnwig::ui;
using rent_testing::FakeRentProvider;
using rent_testing::Harness;

// Builds n offers on cloud "hetzner" whose VCPU cycles 1 to 64 and RAM 0.5 to 64 GB in half steps,
// with every third one arm; for example i=3 gives 4 VCPU, 2.0 GB, arm.
std::vector<models::Offer> manyOffers(int n) {
  std::vector<models::Offer> out;
  for (int i = 0; i < n; ++i) {
    models::Offer o;
    o.Cloud = "hetzner";
    o.ProviderSKU = "size-" + std::to_string(i);
    o.VCPU = 1 + i % 64;
    o.RAMGb = 0.5 * (1 + i % 128);
    o.Arch = i % 3 == 0 ? "arm" : "x86";
    out.push_back(o);
  }
  return out;
}

// Every fourth name takes the arm prefix, so 0 gives "image-arm-0" and 1 gives "image-1".
std::vector<std::string> manyImages(int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back((i % 4 == 0 ? "image-arm-" : "image-") + std::to_string(i));
  return out;
}

// One harness and one fake Hetzner provider with two regions; db stays null unless a benchmark
// sets it.
struct Fixture {
  Harness h;
  std::shared_ptr<FakeRentProvider> hetzner = std::make_shared<FakeRentProvider>("hetzner");
  std::shared_ptr<db::DB> db;

  Fixture() {
    hetzner->regions = std::vector<models::Region>{{"fsn1", "hetzner", "Falkenstein"}, {"hel1", "hetzner", "Helsinki"}};
  }

  // Reads db when called, so db must be set first; each call gives a new RentMemory preset to
  // "Hetzner".
  RentDialogDeps deps() {
    RentDialogDeps d;
    d.app = &h.app;
    d.pages = h.pages;
    d.db = db;
    d.bindings = cloud::Bindings{hetzner};
    d.tasks = h.tasks;
    d.memory = std::make_shared<RentMemory>();
    d.memory->SetCloud("Hetzner");
    d.switchPage = [this](const std::string& name) { h.pages->SwitchToPage(name); };
    return d;
  }
  // Returns null when the item at that place is not a DropDown; the benchmarks read place 2 as the
  // GEO choice and 3 as the sizes.
  std::shared_ptr<tui::DropDown> drop(const RentDialog& d, int place) {
    return std::dynamic_pointer_cast<tui::DropDown>(d.form()->GetFormItem(place));
  }
};

void BM_OpenWithFiftyUserScripts(benchmark::State& state) {
  // The pid in the name keeps parallel runs apart, and APPDATA points the dialog's scripts folder
  // at this tree.
  auto dir = std::filesystem::temp_directory_path() / ("tarnwig-rent-bench-" + std::to_string(::getpid()));
  auto scriptsDir = dir / "murvane" / "tarnwig" / "scripts";
  std::filesystem::create_directories(scriptsDir);
  for (int i = 0; i < 50; ++i) {
    std::ofstream(scriptsDir / ("script-" + std::to_string(i) + ".sh"))
        << "#!/bin/bash\n# name: Script " << i << "\n# description: bench\n"
        << std::string(2000, '#') << "\necho hi\n";
  }
  ::setenv("APPDATA", dir.c_str(), 1);

  Fixture f;
  auto deps = f.deps();
  deps.presets = nullptr;  // the real scripts folder
  std::shared_ptr<RentDialog> dialog;
  for (auto _ : state) {
    // The previous dialog goes back in each time; Settle runs untimed, so only the open and the
    // first draw count.
    dialog = OpenRentDialog(deps, dialog);
    f.h.app.Draw();
    state.PauseTiming();
    f.h.Settle();
    state.ResumeTiming();
  }
  // The dialog must have a form item at place 5, reported as SETUP.
  if (dialog->form()->GetFormItem(5) == nullptr) state.SkipWithError("no SETUP");
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_OpenWithFiftyUserScripts)->Unit(benchmark::kMillisecond);

void BM_ApplyThousandSizesTwoHundredImages(benchmark::State& state) {
  Fixture f;
  f.hetzner->offers = manyOffers(1000);
  f.hetzner->images = manyImages(200);
  auto dialog = OpenRentDialog(f.deps(), nullptr);
  f.h.Settle();
  int geo = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Geo alternates 1, 0, 1, so every iteration switches region and starts a new load.
    geo = 1 - geo;
    // Closing "images" makes the fake block the load there; after Until sees it waiting, Open
    // frees it and the 20 ms lets the apply step reach the queue.
    f.hetzner->Close("images");
    f.drop(*dialog, 2)->SetCurrentOption(geo);
    // Hold the load at its image call, then let it queue its apply step.
    f.h.Until([&] { return f.hetzner->Waiting("images"); });
    f.hetzner->Open("images");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    state.ResumeTiming();
    int ran = f.h.app.RunPending();  // the apply step, its size and OS handlers, one redraw
    state.PauseTiming();
    // No task run, or fewer than 1000 size options, means the apply step was not queued within the
    // 20 ms, so the timing would be empty.
    if (ran == 0 || f.drop(*dialog, 3)->GetOptionCount() != 1000) {
      state.SkipWithError(("the apply step had not been queued yet: ran=" + std::to_string(ran) +
                           " chips=" + std::to_string(f.drop(*dialog, 3)->GetOptionCount()))
                              .c_str());
      break;
    }
    // Untimed, so the work left after the apply step is not counted.
    f.h.Settle();
    state.ResumeTiming();
  }
  if (f.drop(*dialog, 3)->GetOptionCount() != 1000) state.SkipWithError("CHIPS not filled");
}
BENCHMARK(BM_ApplyThousandSizesTwoHundredImages)->Unit(benchmark::kMillisecond)->Iterations(100);

void BM_GeoChoiceFromTheOfferCache(benchmark::State& state) {
  Fixture f;
  // Both regions' offers sit in the cache under "hetzner:offers:<region>", so switching GEO should
  // not call the provider, as checked after the loop.
  f.db = db::DB::New(":memory:").value();
  nlohmann::json offers = manyOffers(1000);
  (void)f.db->SetCache("hetzner:offers:fsn1", offers.dump());
  (void)f.db->SetCache("hetzner:offers:hel1", offers.dump());
  f.hetzner->images = manyImages(200);
  auto dialog = OpenRentDialog(f.deps(), nullptr);
  f.h.Settle();
  int geo = 0;
  for (auto _ : state) {
    geo = 1 - geo;
    f.drop(*dialog, 2)->SetCurrentOption(geo);
    f.h.Settle();
  }
  if (f.hetzner->Count("offers") != 0) state.SkipWithError("the provider was asked");
}
BENCHMARK(BM_GeoChoiceFromTheOfferCache)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
