// A shared library that holds one empty function: what loading one more library costs a
// host at start-up, apart from anything a library does (bench_server_ice_empty_*).

void
BenchEmpty()
{
}
