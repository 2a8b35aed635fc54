/*
 * Turns measured cells into a Markdown table and a short text summary of the worst ratios. Both
 * printers depend on client order: an index into a cell's clients means the same client in every
 * cell, the subjects come first, and titles and names are taken from the first cell. Ratios go
 * through MedianRatio, which is handed one of the two ratio functions below, so table and summary
 * compute them alike.
 */
#include "table.h"

#include <cstdio>
#include <string>

namespace bench {

namespace {

// The pattern must take exactly one double. Text beyond 63 characters is cut off, not overrun.
std::string Format(const char* pattern, double value) {
  char text[64];
  std::snprintf(text, sizeof text, pattern, value);
  return text;
}

// 12,345,678: rates are easier to compare with their thousands marked.
std::string Grouped(double value) {
  std::string digits = Format("%.0f", value);
  // Works from the right, so an inserted comma never shifts the positions still to come: 1234567
  // becomes 1234,567 at 4, then 1,234,567 at 1. The cast to int lets a short number start at zero
  // or below and skip the loop.
  for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) {
    digits.insert(static_cast<size_t>(at), ",");
  }
  return digits;
}

// Only whole multiples are shown in KiB, so no size is rounded: 16384 gives "16 KiB", 1536 stays
// "1536 B".
std::string PayloadText(uint32_t bytes) {
  if (bytes >= 1024 && bytes % 1024 == 0) return std::to_string(bytes / 1024) + " KiB";
  return std::to_string(bytes) + " B";
}

// "(b)" from "(b) header+body": the reference's label in column titles.
std::string ShortName(const std::string& name) {
  // Without a space, find gives npos and substr returns the whole name.
  return name.substr(0, name.find(' '));
}

double ThroughputRatio(const Measurement& subject, const Measurement& reference) {
  return subject.messagesPerSecond / reference.messagesPerSecond;
}

// The operands are swapped against ThroughputRatio because less CPU time is better: 1000 ns
// against a reference of 900 ns gives 0.90. Higher is thus better in both, and Lowest can serve
// both.
double CpuRatio(const Measurement& subject, const Measurement& reference) {
  return reference.cpuNanosecondsPerMessage / subject.cpuNanosecondsPerMessage;
}

void PrintHeader(const CellResult& first, const TableLayout& layout, std::ostream& out) {
  out << "| payload | sessions | client | msg/s | payload MB/s | CPU ns/msg | busy | recv/msg "
         "| wait/msg | allocs/msg |";
  // Must keep one entry per fixed title above, and gains two per reference, matching the two cells
  // PrintRow adds.
  std::string rule = "|---:|---:|---|---:|---:|---:|---:|---:|---:|---:|";
  for (size_t reference : layout.references) {
    const std::string label = ShortName(first.clients[reference].name);
    out << " msg/s vs " << label << " | CPU vs " << label << " |";
    rule += "---:|---:|";
  }
  out << "\n" << rule << "\n";
}

void PrintRow(const CellResult& cell, size_t index, const TableLayout& layout, std::ostream& out) {
  const ClientResult& client = cell.clients[index];
  const Measurement& m = client.median;
  out << "| " << PayloadText(cell.cell.payloadSize) << " | " << cell.cell.sessions
      << (cell.tcpMemoryPressure ? " *" : "") << " | " << client.name << " | "
      << Grouped(m.messagesPerSecond) << " | " << Format("%.1f", m.payloadMegabytesPerSecond)
      << " | " << Format("%.0f", m.cpuNanosecondsPerMessage) << " | "
      << Format("%.0f%%", m.busyShare * 100) << " | " << Format("%.2f", m.receivesPerMessage)
      << " | " << Format("%.3f", m.waitsPerMessage) << " | "
      << Format("%.2f", m.allocationsPerMessage) << " |";
  for (size_t reference : layout.references) {
    if (index < layout.subjects) {
      // This is a median of ratios, so it may differ from the quotient of the msg/s medians
      // printed in the two rows.
      out << " " << Format("%.2f", MedianRatio(cell, index, reference, ThroughputRatio)) << " | "
          << Format("%.2f", MedianRatio(cell, index, reference, CpuRatio)) << " |";
    } else {
      // Two empty cells keep the column count of a row that has no ratios.
      out << " | |";
    }
  }
  out << "\n";
}

// Keeps a pointer into the results, which must outlive it. On a tie the cell offered first stays.
struct Lowest {
  double value = 1e300;
  const Cell* where = nullptr;
  void Offer(double candidate, const Cell& cell) {
    if (candidate < value) {
      value = candidate;
      where = &cell;
    }
  }
};

std::string Where(const Lowest& lowest) {
  return PayloadText(lowest.where->payloadSize) + ", " + std::to_string(lowest.where->sessions) +
         " sessions";
}

}  // namespace

void PrintTable(const std::vector<CellResult>& results, const TableLayout& layout,
                std::ostream& out) {
  if (results.empty()) return;
  PrintHeader(results.front(), layout, out);
  bool anyPressure = false;
  for (const CellResult& cell : results) {
    for (size_t i = 0; i < cell.clients.size(); ++i) PrintRow(cell, i, layout, out);
    anyPressure = anyPressure || cell.tcpMemoryPressure;
  }
  if (anyPressure) {
    out << "\n* The kernel's TCP memory passed its pressure threshold (net.ipv4.tcp_mem) in "
           "this cell: the kernel squeezed the socket buffers, and its work set the pace.\n";
  }
}

void PrintLowestRatios(const std::vector<CellResult>& results, const TableLayout& layout,
                       std::ostream& out) {
  // Protects front() below, and ensures that each Lowest is offered at least one cell before Where
  // dereferences its pointer.
  if (results.empty()) return;
  for (size_t subject = 0; subject < layout.subjects; ++subject) {
    for (size_t reference : layout.references) {
      Lowest throughput;
      Lowest cpu;
      for (const CellResult& cell : results) {
        throughput.Offer(MedianRatio(cell, subject, reference, ThroughputRatio), cell.cell);
        cpu.Offer(MedianRatio(cell, subject, reference, CpuRatio), cell.cell);
      }
      out << results.front().clients[subject].name << " vs "
          << ShortName(results.front().clients[reference].name) << ": lowest msg/s ratio "
          << Format("%.2f", throughput.value) << " (" << Where(throughput) << "), lowest CPU ratio "
          << Format("%.2f", cpu.value) << " (" << Where(cpu) << ")\n";
    }
  }
}

}  // namespace bench
