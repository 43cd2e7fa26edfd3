#pragma once
// A list whose first N elements live inside its owner: only a longer list
// takes heap memory. For the short lists objects made by the hundred carry
// (a widget's anchor terms, a proxy's colours, a material instance's values),
// each of which cost an allocation of its own as a std::vector.
//
// Reads and writes like std::vector. Converts to one, for callers that keep a
// copy of their own as a std::vector. The inline elements start at a multiple
// of Alignment (a byte block that holds floats asks for more than a byte's).

#include <cstddef>
#include <vector>

#include <boost/container/options.hpp>
#include <boost/container/small_vector.hpp>

namespace SB {

template <typename T, std::size_t N, std::size_t Alignment = alignof(T)>
class InlineList
    : public boost::container::small_vector<
          T, N, void,
          typename boost::container::small_vector_options<
              boost::container::inplace_alignment<Alignment>>::type> {
  using Base = boost::container::small_vector<
      T, N, void,
      typename boost::container::small_vector_options<
          boost::container::inplace_alignment<Alignment>>::type>;

 public:
  InlineList() = default;
  template <typename Iterator>
  InlineList(Iterator first, Iterator last) : Base(first, last) {}

  operator std::vector<T>() const {  // NOLINT: implicit on purpose
    return std::vector<T>(this->begin(), this->end());
  }
};

}  // namespace SB
