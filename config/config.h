#pragma once
// The configuration language: a tree of named nodes holding ordered string
// values (CConfigNode), read from and written to text (CConfig).
//
// Every operation that walks the tree (copy, destruction, merge, comparison,
// reading and writing) uses an explicit stack, so trees of any depth (the
// queries build any depth a caller asks for) are handled without exhausting
// the call stack. Reading a file is bounded (kConfigMax* below).
#include <array>
#include <cstddef>
#include <iosfwd>
#include <locale>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ktr {

// Bounds on what one read builds, so that a small file cannot make a huge
// tree: references copy earlier nodes, so a few hundred bytes of pairs that
// each name the one before grow exponentially without them. Named the way
// toml++ names its nesting bound (TOML_MAX_NESTED_VALUES); the depth bound
// leaves room for the explicit-stack walks and for the writer's indentation,
// which grows with the square of the depth. A read past any of them is
// refused whole (see CConfig::Refused).
//   nesting: levels of nodes below the node read into (a/b = 1; is 2);
inline constexpr std::size_t kConfigMaxNestedNodes = 128;
//   nodes: nodes made by the read, those copied for references included;
inline constexpr std::size_t kConfigMaxNodes = 65536;
//   expanded size: bytes of the names and values made by the read, each
//   counted with kConfigItemCost bytes for its bookkeeping.
inline constexpr std::size_t kConfigMaxExpandedSize = std::size_t{8} << 20;
inline constexpr std::size_t kConfigItemCost = 32;

// Which bound a read went past.
enum class ConfigLimit { kNone, kNestedNodes, kNodes, kExpandedSize };
// The bound in words with its value and name, e.g. "more than 128 nested
// nodes (max_nested_nodes)".
std::string ConfigLimitText(ConfigLimit limit);

class CConfigNode {
public:
    // Children ordered by ascending unsigned byte comparison of their names
    // (std::char_traits<char> compares like memcmp, so a prefix comes first).
    using ChildMap = std::map<std::string, CConfigNode, std::less<>>;
    using ValueList = std::vector<std::string>;

    // Iteration handle of FirstChild / NextChild / ChildName.
    class CChildIterator {
    public:
        explicit CChildIterator(ChildMap::iterator it, ChildMap::iterator end) : m_it(it), m_end(end) {}

    private:
        friend class CConfigNode;
        ChildMap::iterator m_it;
        ChildMap::iterator m_end;
    };
    using ChildIteratorHandle = std::unique_ptr<CChildIterator>;

    CConfigNode() = default;
    CConfigNode(const CConfigNode& other);
    CConfigNode(CConfigNode&& other) noexcept = default;
    CConfigNode& operator=(const CConfigNode& other);
    CConfigNode& operator=(CConfigNode&& other) noexcept;
    virtual ~CConfigNode();

    // The node at `path` ("/"-separated, empty components skipped) relative
    // to this node; every missing node on the way is created empty.
    CConfigNode& Child(std::string_view path);
    // True when every component of `path` exists; creates nothing. A leading
    // "/" is skipped, a trailing "/" or an empty path gives false.
    bool HasChild(std::string_view path) const;
    // Value `index`; the list is first extended with empty strings when it
    // is too short.
    std::string& Value(std::size_t index);
    // Appends `value` and returns the new last value.
    std::string& AddValue(std::string value);
    // Appends `other`'s values after this node's and merges each of its
    // children into the child of the same name (created when missing),
    // recursively. The source is copied before the merge starts, so merging
    // a node into its own subtree (a reference to an ancestor) or into
    // itself merges the source as it was and ends.
    CConfigNode& Merge(const CConfigNode& other);

    std::size_t ValueCount() const { return m_values.size(); }
    std::size_t ChildCount() const { return m_children.size(); }

    // Child iteration in map order: FirstChild sets `place` to the first
    // child (or null, returning no handle); NextChild advances it (null after
    // the last); ChildName gives the current child's name.
    ChildIteratorHandle FirstChild(CConfigNode*& place);
    void NextChild(CConfigNode*& place, CChildIterator* handle);
    const std::string& ChildName(const CChildIterator* handle) const;
    void ReleaseChildIterator(ChildIteratorHandle handle);

    // Read-only access that creates nothing.
    const ValueList& Values() const { return m_values; }
    const ChildMap& Children() const { return m_children; }
    // The node at `path` (same path rules as Child), or null when missing.
    const CConfigNode* Find(std::string_view path) const;
    // Value 0 of the node at `path`, or an empty string.
    std::string FirstValue(std::string_view path) const;

    // Same values in the same order and equal children under equal names.
    bool operator==(const CConfigNode& other) const;

private:
    // Appends `source`'s values and subtree, taking over its storage.
    void MergeMoved(CConfigNode&& source);
    void CopyChildrenFrom(const CConfigNode& source);

    ValueList m_values;
    ChildMap m_children;
};

// The root of a tree read from the configuration language.
class CConfig : public CConfigNode {
public:
    enum ETokenKind {
        TOKEN_END = 0xDEAD,     // the stream has ended or failed
        TOKEN_STRING = 0xBEAD,  // decoded contents of a quoted string
        TOKEN_NUMBER = 0xBEE,   // characters of a number, verbatim
        TOKEN_NAME = 0xCEE,     // a name, possibly a path with "/"
        TOKEN_PUNCT = 0xDEED,   // one character that starts no other token
        TOKEN_NONE = 0xF,       // a character was consumed, no token formed
    };

    // An empty root; character classes are taken from the global locale.
    CConfig();
    ~CConfig() override;
    CConfig(const CConfig&) = default;
    CConfig(CConfig&&) = default;
    CConfig& operator=(const CConfig&) = default;
    CConfig& operator=(CConfig&&) = default;

    // Writes `node`'s body at `depth` in the canonical form; returns 0.
    virtual int Write(std::ostream& os, const CConfigNode& node, int depth);
    // Writes the whole tree (the root at depth 0); returns 0.
    virtual int Write(std::ostream& os);
    // Reads one block into `node`; returns 0.
    virtual int Read(std::istream& is, CConfigNode& node);
    // Reads the stream into the root, adding to what the tree holds; returns 0.
    virtual int Read(std::istream& is);
    // The bound the last Read went past (it stopped there), or kNone. The
    // tree then holds what was read up to that point; ReadConfigFile and
    // ReadConfigText undo such a read.
    ConfigLimit Refused() const { return m_eRefused; }

    // Scans one token; its text is left in `text`. Returns an ETokenKind.
    int NextToken(std::istream& is, std::string& text);
    // Reads what follows "=" into `node`: -1 when the stream ended at the
    // first token, otherwise the number of values taken.
    int ReadValues(std::istream& is, CConfigNode& node);
    // Writes `value` with escapes, in double quotes when `quoted`.
    void WriteValue(std::ostream& os, std::string_view value, bool quoted);

    // The canonical text of the whole tree.
    std::string ToText();

private:
    enum : unsigned char { kAlpha = 1, kDigit = 2, kSpace = 4, kGraph = 8 };
    bool Is(unsigned char c, unsigned char cls) const { return (m_classes[c] & cls) != 0; }

    // What the current read has built, against the kConfigMax* bounds.
    // Each check returns false (and records the bound) when it would pass one.
    bool Spend(std::size_t nodes, std::size_t bytes);
    bool FitsDepth(std::size_t depth);
    // Child(path) of `node` at `depth`, counted; null when refused. `depth`
    // becomes the depth of the node returned.
    CConfigNode* CountedChild(CConfigNode& node, std::string_view path, std::size_t& depth);
    // Merge(source) into `node` at depth m_nValueDepth, counted; false when refused.
    bool CountedMerge(CConfigNode& node, const CConfigNode& source);

    std::locale m_locale;
    std::array<unsigned char, 256> m_classes{};
    std::string m_strIndent;
    ConfigLimit m_eRefused = ConfigLimit::kNone;
    std::size_t m_nNodesBuilt = 0;
    std::size_t m_nBytesBuilt = 0;
    std::size_t m_nValueDepth = 0;  // depth of the node ReadValues fills
};

// Calls Read with the stream only; how the programs load a file.
std::istream& operator>>(std::istream& is, CConfig& config);

// Reads the file at `path` into `config` the way a text-mode file stream
// delivers it (each CR LF pair arrives as LF). Returns false, leaving the
// tree as it was, when the file cannot be opened or read (or is a folder),
// or when the read goes past a bound; `refused` (may be null) then tells
// which bound, and stays kNone for a file that cannot be read.
bool ReadConfigFile(const std::string& path, CConfig& config, ConfigLimit* refused = nullptr);
// Reads `text`, the bytes of a file, into `config` the same way. Past a
// bound the tree is left as it was and the bound is returned.
ConfigLimit ReadConfigText(std::string_view text, CConfig& config);

// A valid node name: a letter or "_" followed by letters, digits and "_".
// Only trees whose names are all valid survive writing and reading back.
bool IsValidConfigName(std::string_view name);

}  // namespace ktr
