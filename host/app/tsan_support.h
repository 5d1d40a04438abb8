// ThreadSanitizer suppressions for oneTBB, for the executables that render (the host program
// and the render tests). Include in exactly one source file of each.
//
// The packaged oneTBB library is not instrumented, so ThreadSanitizer cannot see how it hands
// tasks between threads and reports TBB's own task, range and tree bookkeeping as races. A
// report is dropped when one side's innermost frame is TBB header code or when TBB's
// task-tree functions (which never run plug-in or host code) are on a stack. Races between
// the host's or a plug-in's own accesses on both sides are still reported; the renderer
// annotates its hand-over to and from the pixel loop so those are judged correctly.
#pragma once

#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_suppressions() {
  return "race_top:/oneapi/tbb/\n"
         "race:tbb::detail::d1::fold_tree\n"
         "race:tbb::detail::d1::node::node\n"
         "race:tbb::detail::d1::tree_node::tree_node\n"
         "race:mark_task_stolen\n"
         "race:tbb::detail::d1::task_group_context\n"
         "called_from_lib:libtbb.so\n";
}
#endif
