#include "reader/document.h"

#include <cstdlib>
#include <cstring>

#include "core/text.h"

namespace pelora::reader {

namespace {

// Gumbo's memory: bump allocation from large blocks, freed all at once with
// the document. Gumbo's own tree destruction recurses once per level of
// nesting, so a deep page would overflow the stack there; with the arena it
// never runs. Freed blocks are not reused: gumbo allocates about four times
// the page's size over a whole parse.
class Arena {
 public:
  Arena() = default;
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
  ~Arena() {
    for (void* block : blocks_) std::free(block);
  }

  void* allocate(size_t size) {
    size = (size + kAlign - 1) & ~(kAlign - 1);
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

  void* keep(void* block) {
    if (block != nullptr) blocks_.push_back(block);
    return block;
  }

  std::vector<void*> blocks_;
  char* next_ = nullptr;
  size_t left_ = 0;
};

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
  GumboOutput* output = nullptr;
};

Document::Document() = default;
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;
Document::~Document() = default;

Result<Document> Document::parse(std::string_view bytes, const ParseLimits& limits) {
  Document doc;
  doc.tree_ = std::make_unique<Tree>();
  doc.tree_->input = text::isValidUtf8(bytes) ? std::string(bytes) : text::repairUtf8(bytes);
  const std::string& input = doc.tree_->input;
  if (input.size() > kMaxInput) return fail("the page is too large to read");
  if (nestingWork(input) > limits.maxNestingWork) return fail("the page is nested too deeply to read");
  GumboOptions options = kGumboDefaultOptions;
  options.allocator = &Arena::allocateFor;
  options.deallocator = &Arena::release;
  options.userdata = &doc.tree_->arena;
  options.max_errors = 0;  // the parse errors are not wanted
  doc.tree_->output = gumbo_parse_with_options(&options, input.data(), input.size());
  if (doc.tree_->output == nullptr || doc.tree_->output->document == nullptr) return fail("the page cannot be parsed");
  doc.build();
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
        node.tag = static_cast<uint16_t>(child->v.element.tag);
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
        text_.append(child->v.text.text);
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
