// The same three operations as Bench.ice, for the Thrift server and client.
namespace cpp benchthrift

service Echo {
    void ping(),
    string echo(1: string text),
    i32 consume(1: binary data)
}
