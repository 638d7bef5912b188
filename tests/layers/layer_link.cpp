// Linked with the whole of one layer's library and only the libraries below it: the link
// fails when the layer needs a symbol of a higher one.
int main() { return 0; }
