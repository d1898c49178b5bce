#include "config/config.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <utility>

namespace ktr {

// ---------------------------------------------------------------- CConfigNode

CConfigNode::CConfigNode(const CConfigNode& other) : m_values(other.m_values) {
    CopyChildrenFrom(other);
}

CConfigNode& CConfigNode::operator=(const CConfigNode& other) {
    // The copy is complete before anything of this node is released, so a node can be assigned
    // from its own descendant, and a copy that throws leaves this node unchanged.
    if (this != &other) *this = CConfigNode(other);
    return *this;
}

CConfigNode& CConfigNode::operator=(CConfigNode&& other) noexcept {
    if (this != &other) {
        // The old subtree goes out of scope here; each node frees its own
        // descendants without recursion.
        ChildMap old = std::exchange(m_children, std::move(other.m_children));
        // If `other` was a descendant of this node, it now lives inside `old` and stays valid for
        // these moves until `old` is destroyed.
        m_values = std::move(other.m_values);
        // A moved-from container is valid but its content is unspecified; clearing makes the
        // source reliably empty.
        other.m_children.clear();
        other.m_values.clear();
    }
    return *this;
}

CConfigNode::~CConfigNode() {
    // Nested destructor calls end here: the loop below strips the children from each entry of a
    // level before that level is freed.
    if (m_children.empty()) return;
    // Detach every level's child map onto a list before freeing it, so that
    // no destructor ever has a grandchild to free: the depth of the tree
    // never reaches the call stack.
    std::vector<ChildMap> pending;
    // Destructors are noexcept by default, so an exception leaving push_back and this function
    // would terminate the program.
    try {
        pending.push_back(std::exchange(m_children, {}));
        while (!pending.empty()) {
            ChildMap level = std::move(pending.back());
            pending.pop_back();
            for (auto& entry : level)
                if (!entry.second.m_children.empty()) pending.push_back(std::exchange(entry.second.m_children, {}));
        }
    } catch (...) {
        // Out of memory for the list: what is left is freed level by level
        // through the ordinary destructors.
    }
}

// Expects this node to have no children yet: emplace_hint would keep an existing child, whose
// values would then be overwritten rather than extended.
void CConfigNode::CopyChildrenFrom(const CConfigNode& source) {
    std::vector<std::pair<CConfigNode*, const CConfigNode*>> work{{this, &source}};
    while (!work.empty()) {
        auto [to, from] = work.back();
        work.pop_back();
        for (const auto& [name, child] : from->m_children) {
            // The source is visited in ascending order, so each new name belongs at the end and
            // the hint spares a search. Map nodes never move, which keeps the pointers in `work`
            // valid while siblings are added.
            auto it = to->m_children.emplace_hint(to->m_children.end(), std::piecewise_construct,
                                                  std::forward_as_tuple(name), std::forward_as_tuple());
            it->second.m_values = child.m_values;
            if (!child.m_children.empty()) work.emplace_back(&it->second, &child);
        }
    }
}

CConfigNode& CConfigNode::Child(std::string_view path) {
    CConfigNode* node = this;
    while (!path.empty()) {
        std::size_t slash = path.find('/');
        std::string_view name = path.substr(0, slash);
        // The npos test is needed: npos + 1 wraps to 0, and substr(0) would return the same path
        // again, so the loop would never end.
        path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
        if (name.empty()) continue;
        // lower_bound serves twice: it finds an existing child, or gives the exact insertion place
        // as the hint. A std::string for the name is built only when a node is created.
        auto it = node->m_children.lower_bound(name);
        if (it == node->m_children.end() || it->first != name)
            it = node->m_children.emplace_hint(it, std::piecewise_construct, std::forward_as_tuple(name),
                                               std::forward_as_tuple());
        node = &it->second;
    }
    return *node;
}

bool CConfigNode::HasChild(std::string_view path) const {
    const CConfigNode* node = this;
    for (;;) {
        std::size_t slash = path.find('/');
        // The last component is looked up even when it is empty. Child creates no node with an
        // empty name, so "" and "a/" come out false here, although Find skips the empty part and
        // can return a node for them.
        if (slash == std::string_view::npos) return node->m_children.find(path) != node->m_children.end();
        if (slash > 0) {
            auto it = node->m_children.find(path.substr(0, slash));
            if (it == node->m_children.end()) return false;
            node = &it->second;
        }
        path.remove_prefix(slash + 1);
    }
}

const CConfigNode* CConfigNode::Find(std::string_view path) const {
    const CConfigNode* node = this;
    while (!path.empty()) {
        std::size_t slash = path.find('/');
        std::string_view name = path.substr(0, slash);
        path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
        if (name.empty()) continue;
        auto it = node->m_children.find(name);
        if (it == node->m_children.end()) return nullptr;
        node = &it->second;
    }
    return node;
}

// A missing node, a node without values and an empty first value all look the same to the caller;
// Find tells them apart.
std::string CConfigNode::FirstValue(std::string_view path) const {
    const CConfigNode* node = Find(path);
    if (!node || node->m_values.empty()) return {};
    return node->m_values.front();
}

// The reference holds only until the list grows again: Value(2) on a list of one string resizes it
// to three and may move the strings already there.
std::string& CConfigNode::Value(std::size_t index) {
    if (index >= m_values.size()) m_values.resize(index + 1);
    return m_values[index];
}

std::string& CConfigNode::AddValue(std::string value) {
    m_values.push_back(std::move(value));
    return m_values.back();
}

CConfigNode& CConfigNode::Merge(const CConfigNode& other) {
    // Taking the copy first makes a merge into the source's own subtree (or
    // of a node into itself) see the source as it was, so it ends; otherwise
    // the result is the same as merging in place.
    CConfigNode copy(other);
    MergeMoved(std::move(copy));
    return *this;
}

// Needs a source that shares no node with this tree, since strings and whole subtrees are moved
// out of it; Merge ensures this with its private copy.
void CConfigNode::MergeMoved(CConfigNode&& source) {
    std::vector<std::pair<CConfigNode*, CConfigNode*>> work{{this, &source}};
    while (!work.empty()) {
        auto [to, from] = work.back();
        work.pop_back();
        // Values add up and duplicates stay: {"1"} merged with {"1", "2"} gives {"1", "1", "2"}.
        to->m_values.insert(to->m_values.end(), std::make_move_iterator(from->m_values.begin()),
                            std::make_move_iterator(from->m_values.end()));
        for (auto& [name, child] : from->m_children) {
            auto it = to->m_children.lower_bound(name);
            if (it == to->m_children.end() || it->first != name)
                to->m_children.emplace_hint(it, name, std::move(child));  // a new name takes the whole subtree
            else
                work.emplace_back(&it->second, &child);
        }
    }
}

// The handle holds iterators into this node's map. Adding children keeps them valid, and a new
// child that sorts after the current one is still visited.
CConfigNode::ChildIteratorHandle CConfigNode::FirstChild(CConfigNode*& place) {
    if (m_children.empty()) {
        place = nullptr;
        return nullptr;
    }
    place = &m_children.begin()->second;
    return std::make_unique<CChildIterator>(m_children.begin(), m_children.end());
}

void CConfigNode::NextChild(CConfigNode*& place, CChildIterator* handle) {
    if (!handle) return;
    // The test lets NextChild be called again after the last child: the iterator stays at the end
    // and `place` stays null, where incrementing an end iterator would be undefined.
    if (handle->m_it != handle->m_end) ++handle->m_it;
    place = handle->m_it == handle->m_end ? nullptr : &handle->m_it->second;
}

const std::string& CConfigNode::ChildName(const CChildIterator* handle) const {
    // Static because the function returns a reference, which must outlive the call when there is
    // no current child.
    static const std::string kNone;
    if (!handle || handle->m_it == handle->m_end) return kNone;
    return handle->m_it->first;
}

void CConfigNode::ReleaseChildIterator(ChildIteratorHandle handle) {
    handle.reset();
}

bool CConfigNode::operator==(const CConfigNode& other) const {
    std::vector<std::pair<const CConfigNode*, const CConfigNode*>> work{{this, &other}};
    while (!work.empty()) {
        auto [a, b] = work.back();
        work.pop_back();
        // With equal child counts, `ib` can advance in step with the loop below without an end
        // test. Both maps are sorted the same way, so the first pair of different names settles
        // the result.
        if (a->m_values != b->m_values || a->m_children.size() != b->m_children.size()) return false;
        auto ib = b->m_children.begin();
        for (const auto& [name, child] : a->m_children) {
            if (name != ib->first) return false;
            work.emplace_back(&child, &ib->second);
            ++ib;
        }
    }
    return true;
}

// -------------------------------------------------------------------- CConfig

CConfig::CConfig() : m_locale(std::locale()) {
    // The classes come from the locale's ctype facet, 1,024 virtual calls; a
    // thread keeps the table of the last locale it saw, so readers made one
    // after another (a reader per file or per text) do not redo them.
    thread_local std::optional<std::pair<std::locale, std::array<unsigned char, 256>>> last;
    if (last && last->first == m_locale) {
        m_classes = last->second;
        return;
    }
    const auto& ct = std::use_facet<std::ctype<char>>(m_locale);
    for (int i = 0; i < 256; ++i) {
        char c = static_cast<char>(i);
        // The classes are separate bits, so one lookup can test several of them, as NextToken does
        // with kAlpha | kDigit.
        unsigned char cls = 0;
        if (ct.is(std::ctype_base::alpha, c)) cls |= kAlpha;
        if (ct.is(std::ctype_base::digit, c)) cls |= kDigit;
        if (ct.is(std::ctype_base::space, c)) cls |= kSpace;
        if (ct.is(std::ctype_base::graph, c)) cls |= kGraph;
        m_classes[i] = cls;
    }
    last.emplace(m_locale, m_classes);
}

CConfig::~CConfig() = default;

// Works on the stream buffer: sgetc looks at a character, sbumpc takes it. The character that ends
// a name or number is only looked at and so is left for the next call: "a=1" gives the name "a",
// the punctuation "=" and the number "1". Buffer calls do not change the stream's state, so eofbit
// is set by hand.
int CConfig::NextToken(std::istream& is, std::string& text) {
    text.clear();
    std::streambuf* sb = is.rdbuf();
    // A name, number or string cut off by the end of the stream is still returned, with eofbit
    // set; the next call then stops here.
    if (!sb || !is.good()) return TOKEN_END;
    constexpr int kEof = std::char_traits<char>::eof();
    auto atEnd = [&] {
        is.setstate(std::ios::eofbit);
        return TOKEN_END;
    };

    int c;
    for (;;) {
        c = sb->sgetc();
        if (c == kEof) return atEnd();
        if (!Is(static_cast<unsigned char>(c), kSpace)) break;
        sb->sbumpc();
    }
    auto uc = static_cast<unsigned char>(c);

    if (c == '"') {
        sb->sbumpc();
        for (;;) {
            c = sb->sbumpc();
            if (c == kEof || c == '"') break;
            if (c == '\\') {
                // The character after a backslash is taken here, before the quote test sees it, so
                // an escaped quote does not end the string.
                c = sb->sbumpc();
                if (c == kEof) break;
                switch (c) {
                    case '0': c = 0; break;
                    case 'a': c = 7; break;
                    case 'b': c = 8; break;
                    case 'f': c = 12; break;
                    case 'n': c = 10; break;
                    case 'r': c = 13; break;
                    case 't': c = 9; break;
                    case 'v': c = 11; break;
                    default: break;  // any other character stands for itself
                }
            }
            text.push_back(static_cast<char>(c));
        }
        if (c == kEof) is.setstate(std::ios::eofbit);
        return TOKEN_STRING;
    }

    if (Is(uc, kAlpha) || c == '_' || c == '/') {
        sb->sbumpc();
        if (c == '/') return TOKEN_NONE;  // a name cannot begin with "/": dropped
        text.push_back(static_cast<char>(c));
        for (;;) {
            c = sb->sgetc();
            if (c == kEof) {
                is.setstate(std::ios::eofbit);
                break;
            }
            uc = static_cast<unsigned char>(c);
            if (!(Is(uc, kAlpha | kDigit) || c == '_' || c == '/')) break;
            text.push_back(static_cast<char>(c));
            sb->sbumpc();
        }
        return TOKEN_NAME;
    }

    auto numberChar = [&](int ch) {
        return Is(static_cast<unsigned char>(ch), kDigit) || ch == '+' || ch == '-' || ch == '.' || ch == 'E' ||
               ch == 'e';
    };
    // Number syntax is not checked: "1-2.5e" is a single token, kept as text. An "e" can continue
    // a number but not begin one, because letters were taken as names above.
    if (Is(uc, kDigit) || c == '+' || c == '-' || c == '.') {
        for (;;) {
            text.push_back(static_cast<char>(c));
            sb->sbumpc();
            c = sb->sgetc();
            if (c == kEof) {
                is.setstate(std::ios::eofbit);
                break;
            }
            if (!numberChar(c)) break;
        }
        return TOKEN_NUMBER;
    }

    // Taking the character guarantees progress on input that fits no other token. The text is then
    // exactly one character long, which is why callers may test text[0].
    sb->sbumpc();
    text.push_back(static_cast<char>(c));
    return TOKEN_PUNCT;
}

std::string ConfigLimitText(ConfigLimit limit) {
    switch (limit) {
        case ConfigLimit::kNone: break;
        case ConfigLimit::kNestedNodes:
            return "more than " + std::to_string(kConfigMaxNestedNodes) + " nested nodes (max_nested_nodes)";
        case ConfigLimit::kNodes: return "more than " + std::to_string(kConfigMaxNodes) + " nodes (max_nodes)";
        case ConfigLimit::kExpandedSize:
            return "an expanded size of more than " + std::to_string(kConfigMaxExpandedSize >> 20) +
                   " MiB (max_expanded_size)";
    }
    return {};
}

bool CConfig::Spend(std::size_t nodes, std::size_t bytes) {
    if (m_eRefused != ConfigLimit::kNone) return false;
    if (nodes > kConfigMaxNodes - m_nNodesBuilt) {
        m_eRefused = ConfigLimit::kNodes;
        return false;
    }
    if (bytes > kConfigMaxExpandedSize - m_nBytesBuilt) {
        m_eRefused = ConfigLimit::kExpandedSize;
        return false;
    }
    m_nNodesBuilt += nodes;
    m_nBytesBuilt += bytes;
    return true;
}

bool CConfig::FitsDepth(std::size_t depth) {
    if (m_eRefused != ConfigLimit::kNone) return false;
    if (depth <= kConfigMaxNestedNodes) return true;
    m_eRefused = ConfigLimit::kNestedNodes;
    return false;
}

CConfigNode* CConfig::CountedChild(CConfigNode& node, std::string_view path, std::size_t& depth) {
    // Component by component, so that a path of a million names is refused
    // at the bound instead of being built first.
    CConfigNode* at = &node;
    while (!path.empty()) {
        std::size_t slash = path.find('/');
        std::string_view name = path.substr(0, slash);
        path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
        if (name.empty()) continue;
        if (!FitsDepth(depth + 1)) return nullptr;
        if (!at->HasChild(name) && !Spend(1, name.size() + kConfigItemCost)) return nullptr;
        at = &at->Child(name);
        ++depth;
    }
    return at;
}

bool CConfig::CountedMerge(CConfigNode& node, const CConfigNode& source) {
    // Merge copies the source first: every node and value of it is built
    // once more, whatever part of it ends up new. Measured before anything
    // is built; the walk stops as soon as a bound is passed, so it costs no
    // more than the budget that is left.
    std::size_t nodes = 0, bytes = 0, height = 0;
    std::vector<std::pair<const CConfigNode*, std::size_t>> work{{&source, 0}};
    while (!work.empty()) {
        auto [n, level] = work.back();
        work.pop_back();
        height = std::max(height, level);
        for (const std::string& v : n->Values()) bytes += v.size() + kConfigItemCost;
        for (const auto& [name, child] : n->Children()) {
            ++nodes;
            bytes += name.size() + kConfigItemCost;
            work.emplace_back(&child, level + 1);
        }
        if (nodes > kConfigMaxNodes - m_nNodesBuilt || bytes > kConfigMaxExpandedSize - m_nBytesBuilt ||
            m_nValueDepth + height > kConfigMaxNestedNodes)
            break;
    }
    if (!FitsDepth(m_nValueDepth + height) || !Spend(nodes, bytes)) return false;
    node.Merge(source);
    return true;
}

int CConfig::ReadValues(std::istream& is, CConfigNode& node) {
    std::string text;
    switch (NextToken(is, text)) {
        case TOKEN_END: return -1;
        case TOKEN_STRING:
        case TOKEN_NUMBER:
            if (!Spend(0, text.size() + kConfigItemCost)) return -1;
            node.AddValue(std::move(text));
            return 1;
        case TOKEN_NAME:
            // An unquoted word is a reference to a node read earlier; an
            // unknown one is dropped.
            if (!HasChild(text)) return 0;
            if (!CountedMerge(node, Child(text))) return -1;
            return 1;
        case TOKEN_PUNCT: break;
        default: return 0;
    }
    if (text[0] != '(') return 0;  // consumed; a ";" here leaves the block open

    bool separator = true;
    int count = 0;
    for (;;) {
        switch (NextToken(is, text)) {
            case TOKEN_END: return count;
            case TOKEN_PUNCT:
                if (text[0] != ',') return count;
                if (separator) {
                    if (!Spend(0, kConfigItemCost)) return -1;
                    node.AddValue({});
                    ++count;
                } else {
                    separator = true;
                }
                break;
            case TOKEN_STRING:
            case TOKEN_NUMBER:
                if (!Spend(0, text.size() + kConfigItemCost)) return -1;
                node.AddValue(text);
                ++count;
                separator = false;
                break;
            case TOKEN_NAME:
                separator = false;
                if (HasChild(text) && !CountedMerge(node, Child(text))) return -1;
                break;
            default: break;
        }
    }
}

int CConfig::Read(std::istream& is, CConfigNode& node) {
    // Each name opens the block of its child; ";" or "}" closes the innermost
    // open block. The open blocks are kept on an explicit stack, each with
    // its depth below `node`, which the bounds are counted against.
    m_eRefused = ConfigLimit::kNone;
    m_nNodesBuilt = 0;
    m_nBytesBuilt = 0;
    std::vector<std::pair<CConfigNode*, std::size_t>> blocks{{&node, 0}};
    std::string text;
    while (!blocks.empty()) {
        auto [current, depth] = blocks.back();
        switch (NextToken(is, text)) {
            case TOKEN_END:
                return 0;  // the stream ended: every open block ends with it
            case TOKEN_PUNCT:
                if (text[0] == ';' || text[0] == '}') {
                    blocks.pop_back();
                } else if (text[0] == '=') {
                    // -1: the stream ended, or a bound was passed.
                    m_nValueDepth = depth;
                    int got = ReadValues(is, *current);
                    m_nValueDepth = 0;
                    if (got == -1) return 0;
                }
                break;  // "{" and every other punctuation character are ignored
            case TOKEN_NAME:
                if (text != "class") {
                    CConfigNode* child = CountedChild(*current, text, depth);
                    if (!child) return 0;
                    blocks.emplace_back(child, depth);
                }
                break;
            default: break;  // strings, numbers and dropped characters
        }
    }
    return 0;
}

int CConfig::Read(std::istream& is) {
    return Read(is, *this);
}

void CConfig::WriteValue(std::ostream& os, std::string_view value, bool quoted) {
    std::string out;
    out.reserve(value.size() + 2);
    if (quoted) out.push_back('"');
    for (char ch : value) {
        auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case 0: out += "\\0"; break;
            case 7: out += "\\a"; break;
            case 8: out += "\\b"; break;
            case 9: out += "\\t"; break;
            case 10: out += "\\n"; break;
            case 11: out += "\\v"; break;
            case 12: out += "\\f"; break;
            case 13: out += "\\r"; break;
            // A space is not in kGraph, so the default branch would put a backslash before it.
            case ' ': out += ' '; break;
            case '"': out += "\\\""; break;
            case '\'': out += "\\'"; break;
            case '?': out += "\\?"; break;
            case '\\': out += "\\\\"; break;
            default:
                // NextToken takes an escaped character without a special meaning as itself, so a
                // backslash before any other unprintable byte still reads back as that byte.
                if (!Is(c, kGraph)) out += '\\';
                out += ch;
                break;
        }
    }
    if (quoted) out.push_back('"');
    os.write(out.data(), static_cast<std::streamsize>(out.size()));
}

// A root with one child a holding 1 gives " {", a tab and a = "1"; on the next line, then "}".
// Values are quoted even if they were read as numbers, because the tree does not keep the kind of
// token.
int CConfig::Write(std::ostream& os, const CConfigNode& node, int depth) {
    // Writes a node's values and, when it has no children, ";" and a line
    // feed; otherwise " {" and a line feed. Returns whether the children
    // and a closing brace follow.
    auto writeHead = [&](const CConfigNode& n) {
        const ValueList& values = n.Values();
        if (!values.empty()) {
            os << " = ";
            if (values.size() >= 2) os << '(';
            for (std::size_t i = 0; i + 1 < values.size(); ++i) {
                WriteValue(os, values[i], true);
                os << ", ";
            }
            WriteValue(os, values.back(), true);
            if (values.size() >= 2) os << ')';
        }
        if (n.Children().empty()) {
            os << ";\n";
            return false;
        }
        os << " {\n";
        return true;
    };
    auto indent = [&](int d) {
        m_strIndent.assign(static_cast<std::size_t>(d), '\t');
        os.write(m_strIndent.data(), static_cast<std::streamsize>(m_strIndent.size()));
    };

    struct Frame {
        const CConfigNode* node;
        int depth;
        ChildMap::const_iterator next;
    };
    if (!writeHead(node)) return 0;
    std::vector<Frame> open{{&node, depth, node.Children().begin()}};
    while (!open.empty()) {
        Frame& f = open.back();
        if (f.next == f.node->Children().end()) {
            indent(f.depth);
            os << "}\n";
            open.pop_back();
            continue;
        }
        const auto& [name, child] = *f.next;
        // `f` must be finished with before the push below, since push_back may move the frames and
        // leave it dangling. `name` and `child` refer into the map and stay valid.
        ++f.next;
        int d = f.depth + 1;
        indent(d);
        // Read skips the word "class", so it makes no difference to the tree that is read back.
        if (!child.Children().empty()) os << "class ";
        os.write(name.data(), static_cast<std::streamsize>(name.size()));
        if (writeHead(child)) open.push_back({&child, d, child.Children().begin()});
    }
    return 0;
}

int CConfig::Write(std::ostream& os) {
    return Write(os, *this, 0);
}

std::string CConfig::ToText() {
    std::ostringstream os;
    Write(os);
    return std::move(os).str();
}

std::istream& operator>>(std::istream& is, CConfig& config) {
    config.Read(is);
    return is;
}

bool ReadConfigFile(const std::string& path, CConfig& config, ConfigLimit* refused) {
    if (refused) *refused = ConfigLimit::kNone;
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) return false;
    std::ifstream file(path, std::ios::binary);
    if (!file) return false;
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad()) return false;
    ConfigLimit limit = ReadConfigText(bytes, config);
    if (refused) *refused = limit;
    return limit == ConfigLimit::kNone;
}

ConfigLimit ReadConfigText(std::string_view bytes, CConfig& config) {
    // A text-mode stream delivers each CR LF pair as LF; a lone CR stays.
    std::string text;
    text.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
        text.push_back(bytes[i]);
    }
    std::istringstream in(std::move(text));
    // A read past a bound is undone: an empty tree is emptied again, any
    // other is restored from a copy (bounded by what earlier reads built).
    std::optional<CConfig> before;
    if (config.ValueCount() || config.ChildCount()) before.emplace(config);
    in >> config;
    ConfigLimit limit = config.Refused();
    if (limit != ConfigLimit::kNone) {
        if (before)
            static_cast<CConfigNode&>(config) = std::move(static_cast<CConfigNode&>(*before));
        else
            static_cast<CConfigNode&>(config) = CConfigNode();
    }
    return limit;
}

// Uses fixed ASCII ranges where NextToken asks the locale, so the answer is the same under every
// locale. "a/b" is refused because Read would take it as a path of two nodes.
bool IsValidConfigName(std::string_view name) {
    auto alpha = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
    if (name.empty() || !alpha(name[0])) return false;
    for (char c : name)
        if (!alpha(c) && !(c >= '0' && c <= '9')) return false;
    // "class" reads as the optional keyword, never as a name.
    return name != "class";
}

}  // namespace ktr
