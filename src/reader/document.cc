#include "reader/document.h"

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstring>

#include "reader/page_scan.h"
#include "reader/stand_ins.h"

namespace pelora::reader {

namespace {

// Gumbo's memory: bump allocation from large blocks, freed all at once with
// the document. Gumbo's own tree destruction recurses once per level of
// nesting, so a deep page would overflow the stack there; with the arena it
// never runs. Freed blocks are not reused: gumbo allocates about four times
// the page's size over a whole parse.
//
// The arena is also where a parse is stopped: gumbo has no way to be
// interrupted, but it allocates for every token, so every few allocations
// the arena looks at the deadline, and it counts the bytes it hands out.
// When either is passed it jumps back to where the parse began (see
// parseInArena); gumbo holds nothing but arena memory and keeps no state
// outside it, and everything it made is dropped with the arena.
class Arena {
 public:
  enum class Stop { None, Deadline, Memory };

  Arena() = default;
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
  ~Arena() {
    for (void* block : blocks_) std::free(block);
  }

  // Watches a parse: stops it once `deadline` has passed or `maxBytes`
  // have been handed out.
  void watch(const Deadline* deadline, size_t maxBytes) {
    deadline_ = deadline;
    maxBytes_ = maxBytes;
  }
  Stop stopped() const { return stop_; }
  std::jmp_buf& escape() { return escape_; }

  void* allocate(size_t size) {
    size = (size + kAlign - 1) & ~(kAlign - 1);
    handedOut_ += size;
    if (handedOut_ > maxBytes_) leave(Stop::Memory);
    if (++allocations_ % kAllocationsPerLook == 0 && deadline_ != nullptr && deadline_->passed()) {
      leave(Stop::Deadline);
    }
    if (size > kBlockSize / 4) return keep(std::malloc(size));
    if (size > left_) {
      next_ = static_cast<char*>(keep(std::malloc(kBlockSize)));
      left_ = next_ != nullptr ? kBlockSize : 0;
      if (next_ == nullptr) return nullptr;
    }
    void* out = next_;
    next_ += size;
    left_ -= size;
    return out;
  }

  static void* allocateFor(void* arena, size_t size) { return static_cast<Arena*>(arena)->allocate(size); }
  static void release(void*, void*) {}

 private:
  static constexpr size_t kAlign = 16;
  static constexpr size_t kBlockSize = 256 * 1024;
  // A clock reading costs about as much as a few small allocations.
  static constexpr uint64_t kAllocationsPerLook = 64;

  [[noreturn]] void leave(Stop why) {
    stop_ = why;
    std::longjmp(escape_, 1);
  }

  void* keep(void* block) {
    if (block != nullptr) blocks_.push_back(block);
    return block;
  }

  std::vector<void*> blocks_;
  char* next_ = nullptr;
  size_t left_ = 0;
  const Deadline* deadline_ = nullptr;
  size_t maxBytes_ = SIZE_MAX;
  size_t handedOut_ = 0;
  uint64_t allocations_ = 0;
  Stop stop_ = Stop::None;
  std::jmp_buf escape_;
};

// Runs gumbo over `input`; null when the arena stopped it. Nothing with a
// destructor lives in the frames the arena's jump leaves (gumbo's own are C).
GumboOutput* parseInArena(Arena& arena, const GumboOptions& options, const std::string& input) {
  if (setjmp(arena.escape()) != 0) return nullptr;
  return gumbo_parse_with_options(&options, input.data(), input.size());
}

// Text offsets are 32-bit.
constexpr size_t kMaxInput = size_t{1} << 30;

const GumboVector* childrenOf(const GumboNode* node) {
  switch (node->type) {
    case GUMBO_NODE_DOCUMENT: return &node->v.document.children;
    case GUMBO_NODE_ELEMENT:
    case GUMBO_NODE_TEMPLATE: return &node->v.element.children;
    default: return nullptr;
  }
}

}  // namespace

// The parse output and the arena that holds it (released together).
struct Document::Tree {
  Arena arena;
  std::string input;  // gumbo keeps pointers into it
  StandIns standIns;
  std::vector<uint32_t> noscripts;  // where the renamed noscript start tags begin
  GumboOutput* output = nullptr;

  explicit Tree(std::string_view page) : standIns(page, input) {}

  bool isRenamedNoscript(const GumboElement& element) const {
    if (element.tag != GUMBO_TAG_NOFRAMES || element.original_tag.data == nullptr) return false;
    const auto at = static_cast<uint32_t>(element.original_tag.data - input.data());
    return std::binary_search(noscripts.begin(), noscripts.end(), at);
  }
};

Document::Document() = default;
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;
Document::~Document() = default;

Result<Document> Document::parse(std::string_view bytes, const ParseLimits& limits, const Deadline& deadline) {
  if (bytes.size() > kMaxInput) return fail("the page is too large to read");
  Document doc;
  doc.tree_ = std::make_unique<Tree>(bytes);
  Tree& tree = *doc.tree_;
  if (tree.input.size() > kMaxInput) return fail("the page is too large to read");
  PageScan scan = scanPage(tree.input, limits.maxTreeWork, limits.maxAttributes);
  switch (scan.verdict) {
    case PageScan::Verdict::Readable: break;
    case PageScan::Verdict::TooMuchWork: return fail("the page's markup would take too long to build");
    case PageScan::Verdict::TooManyAttributes: return fail("the page has an element with too many attributes");
  }
  tree.noscripts = std::move(scan.noscripts);

  GumboOptions options = kGumboDefaultOptions;
  options.allocator = &Arena::allocateFor;
  options.deallocator = &Arena::release;
  options.userdata = &tree.arena;
  options.max_errors = 0;  // the parse errors are not wanted
  const size_t memory = std::max(limits.minParseMemory, tree.input.size() * limits.parseMemoryPerByte);
  tree.arena.watch(&deadline, memory);
  tree.output = parseInArena(tree.arena, options, tree.input);
  switch (tree.arena.stopped()) {
    case Arena::Stop::None: break;
    case Arena::Stop::Deadline: return fail("the page took too long to read");
    case Arena::Stop::Memory: return fail("the page needs too much memory to read");
  }
  tree.arena.watch(nullptr, SIZE_MAX);
  if (tree.output == nullptr || tree.output->document == nullptr) return fail("the page cannot be parsed");
  doc.build();
  if (deadline.passed()) return fail("the page took too long to read");
  return doc;
}

void Document::build() {
  struct Frame {
    const GumboNode* node;
    NodeId id;
    unsigned next;
  };
  nodes_.reserve(tree_->input.size() / 32 + 16);
  text_.reserve(tree_->input.size() / 2);
  nodes_.push_back(Node{});
  std::vector<Frame> stack{{tree_->output->document, kRoot, 0}};
  while (!stack.empty()) {
    const Frame top = stack.back();
    const GumboVector* children = childrenOf(top.node);
    if (children == nullptr || top.next >= children->length) {
      nodes_[top.id].end = static_cast<NodeId>(nodes_.size());
      nodes_[top.id].textEnd = static_cast<uint32_t>(text_.size());
      stack.pop_back();
      continue;
    }
    ++stack.back().next;
    const auto* child = static_cast<const GumboNode*>(children->data[top.next]);
    const auto id = static_cast<NodeId>(nodes_.size());
    Node node;
    node.parent = top.id;
    node.textBegin = static_cast<uint32_t>(text_.size());
    switch (child->type) {
      case GUMBO_NODE_ELEMENT:
      case GUMBO_NODE_TEMPLATE:
        node.kind = Kind::Element;
        node.tag = static_cast<uint16_t>(tree_->isRenamedNoscript(child->v.element) ? GUMBO_TAG_NOSCRIPT
                                                                                    : child->v.element.tag);
        node.attributes = &child->v.element.attributes;
        for (unsigned i = 0; i < node.attributes->length; ++i) {
          const auto* attribute = static_cast<const GumboAttribute*>(node.attributes->data[i]);
          if (node.classValue == nullptr && std::strcmp(attribute->name, "class") == 0)
            node.classValue = attribute->value;
          if (node.idValue == nullptr && std::strcmp(attribute->name, "id") == 0) node.idValue = attribute->value;
        }
        nodes_.push_back(node);
        stack.push_back({child, id, 0});
        break;
      case GUMBO_NODE_TEXT:
      case GUMBO_NODE_WHITESPACE:
      case GUMBO_NODE_CDATA:
        node.kind = Kind::Text;
        tree_->standIns.appendAsWritten(child->v.text.text, text_);
        node.end = id + 1;
        node.textEnd = static_cast<uint32_t>(text_.size());
        nodes_.push_back(node);
        break;
      default:  // comments carry no text
        break;
    }
  }
}

std::optional<std::string_view> Document::attribute(NodeId id, std::string_view name) const {
  if (name == "class") return classAttribute(id);
  if (name == "id") return idAttribute(id);
  const GumboVector* attributes = nodes_[id].attributes;
  if (attributes == nullptr) return std::nullopt;
  for (unsigned i = 0; i < attributes->length; ++i) {
    const auto* attribute = static_cast<const GumboAttribute*>(attributes->data[i]);
    if (name == attribute->name) return std::string_view(attribute->value);
  }
  return std::nullopt;
}

std::string Document::asWritten(std::string_view value) const {
  std::string out;
  tree_->standIns.appendAsWritten(value, out);
  return out;
}

void Document::remove(const std::vector<NodeId>& ids) {
  if (ids.empty()) return;
  for (NodeId id : ids) {
    if (id != kRoot) nodes_[id].removed = true;
  }
  refreshText();
}

std::string_view Document::text(NodeId id) const {
  const Node& node = nodes_[id];
  return std::string_view(text_).substr(node.textBegin, node.textEnd - node.textBegin);
}

void Document::refreshText() {
  std::vector<Node>& nodes = nodes_;
  std::string fresh;
  fresh.reserve(text_.size());
  std::vector<uint32_t> offsets(nodes.size() + 1);
  NodeId skipUntil = 0;
  for (NodeId k = 0; k < nodes.size(); ++k) {
    offsets[k] = static_cast<uint32_t>(fresh.size());
    if (k < skipUntil) continue;
    const Node& node = nodes[k];
    if (node.removed) {
      skipUntil = node.end;
    } else if (node.kind == Kind::Text) {
      fresh.append(text_, node.textBegin, node.textEnd - node.textBegin);
    }
  }
  offsets[nodes.size()] = static_cast<uint32_t>(fresh.size());
  for (NodeId k = 0; k < nodes.size(); ++k) {
    nodes[k].textBegin = offsets[k];
    nodes[k].textEnd = offsets[nodes[k].end];
  }
  text_ = std::move(fresh);
}

std::optional<NodeId> Document::body() const {
  for (NodeId id = 1; id < nodes_.size(); id = nextAttached(id)) {
    if (!nodes_[id].removed && isElement(id) && tag(id) == GUMBO_TAG_BODY) return id;
  }
  return std::nullopt;
}

}  // namespace pelora::reader
