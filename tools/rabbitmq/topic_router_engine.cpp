/*
 * Keeps patterns as paths in a trie with one word per step, and finds the handlers for a key by
 * searching it depth first. AddBinding and Route cut their text with the same SplitWords, so
 * patterns and keys agree on where words end. The wildcards are stored as ordinary children named
 * "#" and "*"; only dfs gives them their meaning.
 */
#include "tools/rabbitmq/topic_router_engine.h"

#include <map>
#include <span>
#include <string>
#include <utility>

namespace tools::rabbitmq {
namespace {

constexpr std::string_view kAnyWords = "#";
constexpr std::string_view kOneWord = "*";

// "a..b" has three words; the empty text has one empty word.
std::vector<std::string_view> SplitWords(std::string_view text) {
  std::vector<std::string_view> words;
  for (;;) {
    const std::size_t dot = text.find('.');
    words.push_back(text.substr(0, dot));
    // With no dot left, substr(0, npos) has already taken the whole rest, so "a." yields "a" and
    // then an empty word.
    if (dot == std::string_view::npos) return words;
    text.remove_prefix(dot + 1);
  }
}

struct topicRouterTrieNode {
  std::string word;
  std::map<std::string, std::unique_ptr<topicRouterTrieNode>, std::less<>> children;
  std::vector<ControllerFunc> bindings;

  const topicRouterTrieNode* Child(std::string_view w) const {
    const auto it = children.find(w);
    return it == children.end() ? nullptr : it->second.get();
  }
};

class topicRouterEngine final : public RouterEngine {
 public:
  void AddBinding(std::string_view pattern, std::vector<ControllerFunc> handlers) override {
    topicRouterTrieNode* node = &routing_trie_root_;
    for (const std::string_view word : SplitWords(pattern)) {
      auto it = node->children.find(word);
      if (it == node->children.end()) {
        auto child = std::make_unique<topicRouterTrieNode>();
        child->word = std::string(word);
        it = node->children.emplace(std::string(word), std::move(child)).first;
      }
      node = it->second.get();
    }
    node->bindings = std::move(handlers);
  }

  std::vector<ControllerFunc> Route(std::string_view routing_key) const override {
    const std::vector<std::string_view> words = SplitWords(routing_key);
    std::vector<ControllerFunc> result;
    dfs(routing_trie_root_, words, result);
    return result;
  }

 private:
  // Recursion depth is bounded by the longest pattern: every call goes one node deeper.
  static void dfs(const topicRouterTrieNode& node, std::span<const std::string_view> words,
                  std::vector<ControllerFunc>& result) {
    const topicRouterTrieNode* any_words = node.Child(kAnyWords);
    if (!words.empty()) {
      if (any_words != nullptr) {
        // Tries each possible remainder, down to none. For key "a.b" and pattern "#", i = 2 leaves
        // no words and finds the handlers; i = 0 and 1 end with words unread and add nothing.
        for (std::size_t i = 0; i <= words.size(); ++i) dfs(*any_words, words.subspan(i), result);
      }
      if (const topicRouterTrieNode* one_word = node.Child(kOneWord)) {
        dfs(*one_word, words.subspan(1), result);
      }
      if (const topicRouterTrieNode* literal = node.Child(words.front())) {
        dfs(*literal, words.subspan(1), result);
      }
      return;
    }
    // The key is used up, but a "#" below can still match zero words. Its handlers come first: for
    // key "a", those of "a.#" precede those of "a".
    if (any_words != nullptr) dfs(*any_words, words, result);
    result.insert(result.end(), node.bindings.begin(), node.bindings.end());
  }

  topicRouterTrieNode routing_trie_root_;
};

}  // namespace

std::unique_ptr<RouterEngine> NewTopicRouterEngine() {
  return std::make_unique<topicRouterEngine>();
}

}  // namespace tools::rabbitmq
