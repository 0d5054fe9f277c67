"""GPU support of morvane: the registry of GPU back-ends this host offers."""
