// The GTK shell comes next.
