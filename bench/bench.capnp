# The same three operations as Bench.ice, for the Cap'n Proto server and client.
@0xc4e1f5d7a9b30e21;

interface Echo {
    ping @0 () -> ();
    echo @1 (text :Text) -> (text :Text);
    consume @2 (data :Data) -> (n :Int32);
}
