/*
 * Holds the run's shared report and clock; start_run_report resets everything, the pointer to the
 * cartridge results included, so report_cart_result has to come after it.
 */
#include "run/run_report.h"

#include <chrono>

#include "run/data_hashes.h"

RunReport run_report;

double monotonic_seconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void start_run_report(int argc, char** argv) {
  run_report = RunReport{};
  run_report.started_seconds = monotonic_seconds();
  run_report.argument_count = argc > 1 ? argc - 1 : 0;
  run_report.arguments = argc > 1 ? argv + 1 : nullptr;
}

void report_cart_result(CartResult* result) { run_report.cart = result; }

const CartResult& settled_cart_result() {
  static CartResult none;  // a run that registered no results
  CartResult& cart = run_report.cart != nullptr ? *run_report.cart : none;
  // With no bytes hashed the digests stay unset, so they show as null rather than as digests of
  // empty data.
  if (!cart.hashed && hashes_running() && hashed_bytes() > 0) {
    cart.bytes = hashed_bytes();
    hashes_finish(cart.crc32, cart.sha1);
    cart.hashed = true;
  }
  return cart;
}
