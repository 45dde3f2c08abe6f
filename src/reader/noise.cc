// stripNoise: page furniture out, in three passes.
#include "reader/extract.h"
#include "reader/rules.h"

namespace pelora::reader {

void stripNoise(Document& doc, const Deadline& deadline) {
  doc.remove(select(doc, Document::kRoot, rules::junk()));
  if (deadline.passed()) return;

  // Earlier removals in document order are ancestors or lie wholly before,
  // so each element is judged by its text as the first pass left it.
  const std::vector<NodeId> advertising = select(doc, Document::kRoot, rules::advertising());
  if (!advertising.empty()) {
    const std::vector<TextStats> stats = measureText(doc);
    std::vector<NodeId> shortOnes;
    NodeId insideUntil = 0;  // the inside of the last element removed here
    for (NodeId id : advertising) {
      if (id < insideUntil) continue;
      if (stats[id].trimmedLength() < kAdvertisingKeepLength) {
        shortOnes.push_back(id);
        insideUntil = doc.end(id);
      }
    }
    doc.remove(shortOnes);
  }
  if (deadline.passed()) return;

  doc.remove(select(doc, Document::kRoot, rules::hidden()));
}

}  // namespace pelora::reader
