// The virtual chip library (being built).
namespace zelkor::sim {
int placeholder = 0;
}
