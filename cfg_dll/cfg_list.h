// The doubly linked lists of the configuration records: a node type with
// prev and next, and a list kept as first, last and a count.
#pragma once

namespace cfg_list {

// Puts n at the end. n->next is left as it is: the nodes come zero-filled.
template <class N, class C>
inline void append(N *n, N *&first, N *&last, C &count) {
  n->prev = last;
  if (last != nullptr)
    last->next = n;
  else
    first = n;
  last = n;
  count++;
}

// Takes n out; n itself keeps its links.
template <class N, class C>
inline void unlink(N *n, N *&first, N *&last, C &count) {
  if (n->prev != nullptr)
    n->prev->next = n->next;
  else
    first = n->next;
  if (n->next != nullptr)
    n->next->prev = n->prev;
  else
    last = n->prev;
  count--;
}

}  // namespace cfg_list
