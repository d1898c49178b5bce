#pragma once
// The configuration language: a tree of named nodes holding ordered string
// values (CConfigNode), read from and written to text (CConfig).
//
// Every operation that walks the tree (copy, destruction, merge, comparison,
// reading and writing) uses an explicit stack, so trees of any depth — a file
// of a million names in a row is a million levels deep — are handled without
// exhausting the call stack.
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

    std::locale m_locale;
    std::array<unsigned char, 256> m_classes{};
    std::string m_strIndent;
};

// Calls Read with the stream only; how the programs load a file.
std::istream& operator>>(std::istream& is, CConfig& config);

// Reads the file at `path` into `config` the way a text-mode file stream
// delivers it (each CR LF pair arrives as LF). Returns false, leaving the
// tree as it was, when the file cannot be opened or read (or is a folder).
bool ReadConfigFile(const std::string& path, CConfig& config);
// Reads `text`, the bytes of a file, into `config` the same way.
void ReadConfigText(std::string_view text, CConfig& config);

// A valid node name: a letter or "_" followed by letters, digits and "_".
// Only trees whose names are all valid survive writing and reading back.
bool IsValidConfigName(std::string_view name);

}  // namespace ktr
