CMakeFiles/Tavix.dir/src/EntryPoints.cpp.o: \
 /work/main/src/EntryPoints.cpp /usr/include/stdc-predef.h \
 /work/main/src/TavixApplicationImpl.h /work/main/include/Tavix/Tavix.h \
 /usr/include/Ice/Ice.h /usr/include/IceUtil/PushDisableWarnings.h \
 /usr/include/Ice/Config.h /usr/include/IceUtil/Config.h \
 /usr/include/c++/12/stdlib.h /usr/include/c++/12/cstdlib \
 /usr/include/x86_64-linux-gnu/c++/12/bits/c++config.h \
 /usr/include/x86_64-linux-gnu/c++/12/bits/os_defines.h \
 /usr/include/features.h /usr/include/features-time64.h \
 /usr/include/x86_64-linux-gnu/bits/wordsize.h \
 /usr/include/x86_64-linux-gnu/bits/timesize.h \
 /usr/include/x86_64-linux-gnu/sys/cdefs.h \
 /usr/include/x86_64-linux-gnu/bits/long-double.h \
 /usr/include/x86_64-linux-gnu/gnu/stubs.h \
 /usr/include/x86_64-linux-gnu/gnu/stubs-64.h \
 /usr/include/x86_64-linux-gnu/c++/12/bits/cpu_defines.h \
 /usr/include/c++/12/pstl/pstl_config.h /usr/include/stdlib.h \
 /usr/include/x86_64-linux-gnu/bits/libc-header-start.h \
 /usr/lib/gcc/x86_64-linux-gnu/12/include/stddef.h \
 /usr/include/x86_64-linux-gnu/bits/waitflags.h \
 /usr/include/x86_64-linux-gnu/bits/waitstatus.h \
 /usr/include/x86_64-linux-gnu/bits/floatn.h \
 /usr/include/x86_64-linux-gnu/bits/floatn-common.h \
 /usr/include/x86_64-linux-gnu/bits/types/locale_t.h \
 /usr/include/x86_64-linux-gnu/bits/types/__locale_t.h \
 /usr/include/x86_64-linux-gnu/sys/types.h \
 /usr/include/x86_64-linux-gnu/bits/types.h \
 /usr/include/x86_64-linux-gnu/bits/typesizes.h \
 /usr/include/x86_64-linux-gnu/bits/time64.h \
 /usr/include/x86_64-linux-gnu/bits/types/clock_t.h \
 /usr/include/x86_64-linux-gnu/bits/types/clockid_t.h \
 /usr/include/x86_64-linux-gnu/bits/types/time_t.h \
 /usr/include/x86_64-linux-gnu/bits/types/timer_t.h \
 /usr/include/x86_64-linux-gnu/bits/stdint-intn.h /usr/include/endian.h \
 /usr/include/x86_64-linux-gnu/bits/endian.h \
 /usr/include/x86_64-linux-gnu/bits/endianness.h \
 /usr/include/x86_64-linux-gnu/bits/byteswap.h \
 /usr/include/x86_64-linux-gnu/bits/uintn-identity.h \
 /usr/include/x86_64-linux-gnu/sys/select.h \
 /usr/include/x86_64-linux-gnu/bits/select.h \
 /usr/include/x86_64-linux-gnu/bits/types/sigset_t.h \
 /usr/include/x86_64-linux-gnu/bits/types/__sigset_t.h \
 /usr/include/x86_64-linux-gnu/bits/types/struct_timeval.h \
 /usr/include/x86_64-linux-gnu/bits/types/struct_timespec.h \
 /usr/include/x86_64-linux-gnu/bits/pthreadtypes.h \
 /usr/include/x86_64-linux-gnu/bits/thread-shared-types.h \
 /usr/include/x86_64-linux-gnu/bits/pthreadtypes-arch.h \
 /usr/include/x86_64-linux-gnu/bits/atomic_wide_counter.h \
 /usr/include/x86_64-linux-gnu/bits/struct_mutex.h \
 /usr/include/x86_64-linux-gnu/bits/struct_rwlock.h /usr/include/alloca.h \
 /usr/include/x86_64-linux-gnu/bits/stdlib-bsearch.h \
 /usr/include/x86_64-linux-gnu/bits/stdlib-float.h \
 /usr/include/c++/12/bits/std_abs.h \
 /usr/lib/gcc/x86_64-linux-gnu/12/include/stdint.h /usr/include/stdint.h \
 /usr/include/x86_64-linux-gnu/bits/wchar.h \
 /usr/include/x86_64-linux-gnu/bits/stdint-uintn.h \
 /usr/include/c++/12/cassert /usr/include/assert.h \
 /usr/include/c++/12/iostream /usr/include/c++/12/ostream \
 /usr/include/c++/12/ios /usr/include/c++/12/iosfwd \
 /usr/include/c++/12/bits/stringfwd.h \
 /usr/include/c++/12/bits/memoryfwd.h /usr/include/c++/12/bits/postypes.h \
 /usr/include/c++/12/cwchar /usr/include/wchar.h \
 /usr/lib/gcc/x86_64-linux-gnu/12/include/stdarg.h \
 /usr/include/x86_64-linux-gnu/bits/types/wint_t.h \
 /usr/include/x86_64-linux-gnu/bits/types/mbstate_t.h \
 /usr/include/x86_64-linux-gnu/bits/types/__mbstate_t.h \
 /usr/include/x86_64-linux-gnu/bits/types/__FILE.h \
 /usr/include/x86_64-linux-gnu/bits/types/FILE.h \
 /usr/include/c++/12/exception /usr/include/c++/12/bits/exception.h \
 /usr/include/c++/12/bits/exception_ptr.h \
 /usr/include/c++/12/bits/exception_defines.h \
 /usr/include/c++/12/bits/cxxabi_init_exception.h \
 /usr/include/c++/12/typeinfo /usr/include/c++/12/bits/hash_bytes.h \
 /usr/include/c++/12/new /usr/include/c++/12/bits/move.h \
 /usr/include/c++/12/type_traits \
 /usr/include/c++/12/bits/nested_exception.h \
 /usr/include/c++/12/bits/char_traits.h /usr/include/c++/12/cstdint \
 /usr/include/c++/12/bits/localefwd.h \
 /usr/include/x86_64-linux-gnu/c++/12/bits/c++locale.h \
 /usr/include/c++/12/clocale /usr/include/locale.h \
 /usr/include/x86_64-linux-gnu/bits/locale.h /usr/include/c++/12/cctype \
 /usr/include/ctype.h /usr/include/c++/12/bits/ios_base.h \
 /usr/include/c++/12/ext/atomicity.h \
 /usr/include/x86_64-linux-gnu/c++/12/bits/gthr.h \
 /usr/include/x86_64-linux-gnu/c++/12/bits/gthr-default.h \
 /usr/include/pthread.h /usr/include/sched.h \
 /usr/include/x86_64-linux-gnu/bits/sched.h \
 /usr/include/x86_64-linux-gnu/bits/types/struct_sched_param.h \
 /usr/include/x86_64-linux-gnu/bits/cpu-set.h /usr/include/time.h \
 /usr/include/x86_64-linux-gnu/bits/time.h \
 /usr/include/x86_64-linux-gnu/bits/timex.h \
 /usr/include/x86_64-linux-gnu/bits/types/struct_tm.h \
 /usr/include/x86_64-linux-gnu/bits/types/struct_itimerspec.h \
 /usr/include/x86_64-linux-gnu/bits/setjmp.h \
 /usr/include/x86_64-linux-gnu/bits/types/struct___jmp_buf_tag.h \
 /usr/include/x86_64-linux-gnu/bits/pthread_stack_min-dynamic.h \
 /usr/include/x86_64-linux-gnu/c++/12/bits/atomic_word.h \
 /usr/include/x86_64-linux-gnu/sys/single_threaded.h \
 /usr/include/c++/12/bits/locale_classes.h /usr/include/c++/12/string \
 /usr/include/c++/12/bits/allocator.h \
 /usr/include/x86_64-linux-gnu/c++/12/bits/c++allocator.h \
 /usr/include/c++/12/bits/new_allocator.h \
 /usr/include/c++/12/bits/functexcept.h \
 /usr/include/c++/12/bits/cpp_type_traits.h \
 /usr/include/c++/12/bits/ostream_insert.h \
 /usr/include/c++/12/bits/cxxabi_forced.h \
 /usr/include/c++/12/bits/stl_iterator_base_types.h \
 /usr/include/c++/12/bits/stl_iterator_base_funcs.h \
 /usr/include/c++/12/bits/concept_check.h \
 /usr/include/c++/12/debug/assertions.h \
 /usr/include/c++/12/bits/stl_iterator.h \
 /usr/include/c++/12/ext/type_traits.h \
 /usr/include/c++/12/bits/ptr_traits.h \
 /usr/include/c++/12/bits/stl_function.h \
 /usr/include/c++/12/backward/binders.h \
 /usr/include/c++/12/ext/numeric_traits.h \
 /usr/include/c++/12/bits/stl_algobase.h \
 /usr/include/c++/12/bits/stl_pair.h /usr/include/c++/12/bits/utility.h \
 /usr/include/c++/12/debug/debug.h \
 /usr/include/c++/12/bits/predefined_ops.h \
 /usr/include/c++/12/bits/refwrap.h /usr/include/c++/12/bits/invoke.h \
 /usr/include/c++/12/bits/range_access.h \
 /usr/include/c++/12/initializer_list \
 /usr/include/c++/12/bits/basic_string.h \
 /usr/include/c++/12/ext/alloc_traits.h \
 /usr/include/c++/12/bits/alloc_traits.h \
 /usr/include/c++/12/bits/stl_construct.h /usr/include/c++/12/string_view \
 /usr/include/c++/12/bits/functional_hash.h \
 /usr/include/c++/12/bits/string_view.tcc \
 /usr/include/c++/12/ext/string_conversions.h /usr/include/c++/12/cstdio \
 /usr/include/stdio.h /usr/include/x86_64-linux-gnu/bits/types/__fpos_t.h \
 /usr/include/x86_64-linux-gnu/bits/types/__fpos64_t.h \
 /usr/include/x86_64-linux-gnu/bits/types/struct_FILE.h \
 /usr/include/x86_64-linux-gnu/bits/types/cookie_io_functions_t.h \
 /usr/include/x86_64-linux-gnu/bits/stdio_lim.h \
 /usr/include/x86_64-linux-gnu/bits/stdio.h /usr/include/c++/12/cerrno \
 /usr/include/errno.h /usr/include/x86_64-linux-gnu/bits/errno.h \
 /usr/include/linux/errno.h /usr/include/x86_64-linux-gnu/asm/errno.h \
 /usr/include/asm-generic/errno.h /usr/include/asm-generic/errno-base.h \
 /usr/include/x86_64-linux-gnu/bits/types/error_t.h \
 /usr/include/c++/12/bits/charconv.h \
 /usr/include/c++/12/bits/basic_string.tcc \
 /usr/include/c++/12/bits/locale_classes.tcc \
 /usr/include/c++/12/system_error \
 /usr/include/x86_64-linux-gnu/c++/12/bits/error_constants.h \
 /usr/include/c++/12/stdexcept /usr/include/c++/12/streambuf \
 /usr/include/c++/12/bits/streambuf.tcc \
 /usr/include/c++/12/bits/basic_ios.h \
 /usr/include/c++/12/bits/locale_facets.h /usr/include/c++/12/cwctype \
 /usr/include/wctype.h /usr/include/x86_64-linux-gnu/bits/wctype-wchar.h \
 /usr/include/x86_64-linux-gnu/c++/12/bits/ctype_base.h \
 /usr/include/c++/12/bits/streambuf_iterator.h \
 /usr/include/x86_64-linux-gnu/c++/12/bits/ctype_inline.h \
 /usr/include/c++/12/bits/locale_facets.tcc \
 /usr/include/c++/12/bits/basic_ios.tcc \
 /usr/include/c++/12/bits/ostream.tcc /usr/include/c++/12/istream \
 /usr/include/c++/12/bits/istream.tcc /usr/include/c++/12/sstream \
 /usr/include/c++/12/bits/sstream.tcc /usr/include/unistd.h \
 /usr/include/x86_64-linux-gnu/bits/posix_opt.h \
 /usr/include/x86_64-linux-gnu/bits/environments.h \
 /usr/include/x86_64-linux-gnu/bits/confname.h \
 /usr/include/x86_64-linux-gnu/bits/getopt_posix.h \
 /usr/include/x86_64-linux-gnu/bits/getopt_core.h \
 /usr/include/x86_64-linux-gnu/bits/unistd_ext.h \
 /usr/include/linux/close_range.h /usr/include/c++/12/cstring \
 /usr/include/string.h /usr/include/strings.h /usr/include/c++/12/vector \
 /usr/include/c++/12/bits/stl_uninitialized.h \
 /usr/include/c++/12/bits/stl_vector.h \
 /usr/include/c++/12/bits/stl_bvector.h \
 /usr/include/c++/12/bits/vector.tcc /usr/include/c++/12/map \
 /usr/include/c++/12/bits/stl_tree.h \
 /usr/include/c++/12/ext/aligned_buffer.h \
 /usr/include/c++/12/bits/node_handle.h \
 /usr/include/c++/12/bits/stl_map.h /usr/include/c++/12/tuple \
 /usr/include/c++/12/bits/uses_allocator.h \
 /usr/include/c++/12/bits/stl_multimap.h \
 /usr/include/c++/12/bits/erase_if.h /usr/include/c++/12/cstddef \
 /usr/include/Ice/Comparable.h /usr/include/c++/12/functional \
 /usr/include/c++/12/bits/std_function.h \
 /usr/include/c++/12/unordered_map /usr/include/c++/12/bits/hashtable.h \
 /usr/include/c++/12/bits/hashtable_policy.h \
 /usr/include/c++/12/bits/enable_special_members.h \
 /usr/include/c++/12/bits/unordered_map.h /usr/include/c++/12/array \
 /usr/include/c++/12/compare /usr/include/c++/12/bits/stl_algo.h \
 /usr/include/c++/12/bits/algorithmfwd.h \
 /usr/include/c++/12/bits/stl_heap.h \
 /usr/include/c++/12/bits/stl_tempbuf.h \
 /usr/include/c++/12/bits/uniform_int_dist.h \
 /usr/include/Ice/Initialize.h /usr/include/IceUtil/Timer.h \
 /usr/include/IceUtil/Shared.h /usr/include/IceUtil/Atomic.h \
 /usr/include/c++/12/atomic /usr/include/c++/12/bits/atomic_base.h \
 /usr/include/c++/12/bits/atomic_lockfree_defines.h \
 /usr/include/IceUtil/Thread.h /usr/include/IceUtil/Handle.h \
 /usr/include/IceUtil/Exception.h /usr/include/c++/12/algorithm \
 /usr/include/c++/12/pstl/glue_algorithm_defs.h \
 /usr/include/c++/12/pstl/execution_defs.h /usr/include/IceUtil/Mutex.h \
 /usr/include/IceUtil/Lock.h /usr/include/IceUtil/ThreadException.h \
 /usr/include/IceUtil/Time.h /usr/include/x86_64-linux-gnu/sys/time.h \
 /usr/include/IceUtil/MutexProtocol.h /usr/include/IceUtil/Monitor.h \
 /usr/include/IceUtil/Cond.h /usr/include/c++/12/set \
 /usr/include/c++/12/bits/stl_set.h \
 /usr/include/c++/12/bits/stl_multiset.h /usr/include/Ice/Communicator.h \
 /usr/include/Ice/ProxyF.h /usr/include/Ice/ProxyHandle.h \
 /usr/include/Ice/ObjectF.h /usr/include/Ice/Handle.h \
 /usr/include/Ice/ValueF.h /usr/include/Ice/Exception.h \
 /usr/include/Ice/Format.h /usr/include/Ice/SlicedDataF.h \
 /usr/include/Ice/LocalObject.h /usr/include/Ice/LocalObjectF.h \
 /usr/include/Ice/StreamHelpers.h /usr/include/IceUtil/ScopedArray.h \
 /usr/include/IceUtil/Iterator.h /usr/include/c++/12/iterator \
 /usr/include/c++/12/bits/stream_iterator.h /usr/include/Ice/Proxy.h \
 /usr/include/Ice/ProxyFactoryF.h /usr/include/Ice/ConnectionIF.h \
 /usr/include/Ice/RequestHandlerF.h /usr/include/Ice/EndpointF.h \
 /usr/include/Ice/Optional.h /usr/include/IceUtil/Optional.h \
 /usr/include/IceUtil/UndefSysMacros.h \
 /usr/include/IceUtil/PopDisableWarnings.h \
 /usr/include/Ice/EndpointTypes.h /usr/include/Ice/Object.h \
 /usr/include/Ice/IncomingAsyncF.h /usr/include/Ice/Current.h \
 /usr/include/Ice/ObjectAdapterF.h /usr/include/Ice/ConnectionF.h \
 /usr/include/Ice/Identity.h /usr/include/Ice/Version.h \
 /usr/include/Ice/ReferenceF.h /usr/include/Ice/BatchRequestQueueF.h \
 /usr/include/Ice/AsyncResult.h /usr/include/Ice/CommunicatorF.h \
 /usr/include/Ice/AsyncResultF.h /usr/include/Ice/OutgoingAsync.h \
 /usr/include/Ice/OutgoingAsyncF.h /usr/include/Ice/OutputStream.h \
 /usr/include/Ice/InstanceF.h /usr/include/Ice/Buffer.h \
 /usr/include/Ice/Protocol.h /usr/include/Ice/InputStream.h \
 /usr/include/Ice/LoggerF.h /usr/include/Ice/ValueFactory.h \
 /usr/include/Ice/UserExceptionFactory.h /usr/include/Ice/FactoryTable.h \
 /usr/include/Ice/ObserverHelper.h /usr/include/Ice/Instrumentation.h \
 /usr/include/Ice/LocalException.h /usr/include/Ice/ExceptionHelpers.h \
 /usr/include/Ice/BuiltinSequences.h /usr/include/Ice/UniquePtr.h \
 /usr/include/Ice/GCObject.h /usr/include/IceUtil/MutexPtrLock.h \
 /usr/include/Ice/Value.h /usr/include/Ice/Incoming.h \
 /usr/include/Ice/ServantLocatorF.h /usr/include/Ice/ServantManagerF.h \
 /usr/include/Ice/ResponseHandlerF.h /usr/include/c++/12/deque \
 /usr/include/c++/12/bits/stl_deque.h /usr/include/c++/12/bits/deque.tcc \
 /usr/include/Ice/IncomingAsync.h /usr/include/Ice/FactoryTableInit.h \
 /usr/include/Ice/DefaultValueFactory.h \
 /usr/include/Ice/InstrumentationF.h /usr/include/Ice/ObjectFactory.h \
 /usr/include/Ice/Router.h /usr/include/Ice/Locator.h \
 /usr/include/Ice/Process.h /usr/include/Ice/PluginF.h \
 /usr/include/Ice/ImplicitContextF.h /usr/include/Ice/Properties.h \
 /usr/include/Ice/PropertiesAdmin.h /usr/include/Ice/FacetMap.h \
 /usr/include/Ice/Connection.h /usr/include/Ice/Endpoint.h \
 /usr/include/Ice/PropertiesF.h /usr/include/Ice/Dispatcher.h \
 /usr/include/Ice/Plugin.h /usr/include/Ice/BatchRequestInterceptor.h \
 /usr/include/Ice/Logger.h /usr/include/Ice/LoggerUtil.h \
 /usr/include/Ice/RemoteLogger.h /usr/include/c++/12/list \
 /usr/include/c++/12/bits/stl_list.h \
 /usr/include/c++/12/bits/allocated_ptr.h \
 /usr/include/c++/12/bits/list.tcc /usr/include/Ice/CommunicatorAsync.h \
 /usr/include/Ice/ObjectAdapter.h /usr/include/Ice/ServantLocator.h \
 /usr/include/Ice/SlicedData.h /usr/include/Ice/Application.h \
 /usr/include/IceUtil/CtrlCHandler.h /usr/include/Ice/ConnectionAsync.h \
 /usr/include/Ice/Functional.h /usr/include/Ice/ImplicitContext.h \
 /usr/include/Ice/DispatchInterceptor.h \
 /usr/include/Ice/NativePropertiesAdmin.h /usr/include/Ice/Metrics.h \
 /usr/include/Ice/SliceChecksums.h /usr/include/Ice/SliceChecksumDict.h \
 /usr/include/Ice/Service.h /usr/include/Ice/RegisterPlugins.h \
 /usr/include/Ice/InterfaceByValue.h /usr/include/Ice/StringConverter.h \
 /usr/include/IceUtil/StringConverter.h \
 /usr/include/IceUtil/ConsoleUtil.h \
 /usr/include/Ice/IconvStringConverter.h \
 /usr/include/IceUtil/StringUtil.h /usr/include/iconv.h \
 /usr/include/langinfo.h /usr/include/nl_types.h /usr/include/Ice/UUID.h \
 /usr/include/IceUtil/UUID.h /usr/include/c++/12/condition_variable \
 /usr/include/c++/12/bits/chrono.h /usr/include/c++/12/ratio \
 /usr/include/c++/12/limits /usr/include/c++/12/ctime \
 /usr/include/c++/12/bits/parse_numbers.h \
 /usr/include/c++/12/bits/std_mutex.h \
 /usr/include/c++/12/bits/unique_lock.h \
 /usr/include/c++/12/bits/shared_ptr.h \
 /usr/include/c++/12/bits/shared_ptr_base.h \
 /usr/include/c++/12/bits/unique_ptr.h \
 /usr/include/c++/12/ext/concurrence.h /usr/include/c++/12/mutex
